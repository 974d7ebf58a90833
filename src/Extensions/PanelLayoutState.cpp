/*
 * Holds the review list's height limit and announces it: the setter notifies unconditionally,
 * while the reset goes through it only when the value differs.
 */
#include "Extensions/PanelLayoutState.h"

PanelLayoutState::PanelLayoutState(QObject *parent)
    : QObject(parent)
{
}

void PanelLayoutState::setCandidateReviewMaximumHeight(double height)
{
    m_candidateReviewMaximumHeight = height;
    emit candidateReviewMaximumHeightChanged();
}

void PanelLayoutState::resetCandidateReviewHeight()
{
    if (m_candidateReviewMaximumHeight != defaultCandidateReviewMaximumHeight)
        setCandidateReviewMaximumHeight(defaultCandidateReviewMaximumHeight);
}
