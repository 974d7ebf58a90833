#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The one value that flows from the panel shell back into the screens: the height the review
// list may take. The shell sets it at every sizing pass to the room the screen leaves the list
// (up to the normal height), so it falls and rises with the content and the screen.
class PanelLayoutState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double candidateReviewMaximumHeight READ candidateReviewMaximumHeight WRITE
                   setCandidateReviewMaximumHeight NOTIFY candidateReviewMaximumHeightChanged)

public:
    static constexpr double defaultCandidateReviewMaximumHeight = 640;

    explicit PanelLayoutState(QObject *parent = nullptr);

    double candidateReviewMaximumHeight() const { return m_candidateReviewMaximumHeight; }
    // Every assignment notifies, also of an equal value.
    void setCandidateReviewMaximumHeight(double height);
    // Back to 640; an unchanged value notifies nobody.
    Q_INVOKABLE void resetCandidateReviewHeight();

signals:
    void candidateReviewMaximumHeightChanged();

private:
    double m_candidateReviewMaximumHeight = defaultCandidateReviewMaximumHeight;
};
