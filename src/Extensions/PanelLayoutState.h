#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The one value that flows from the panel shell back into the screens: the height the review
// list may take. The shell lowers it as far as needed when the panel would not fit on the
// screen and resets it on every opening and every change of the application state.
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
