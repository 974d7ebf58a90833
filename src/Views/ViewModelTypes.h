#pragma once

#include "ViewModels/CandidateListModel.h"
#include "ViewModels/CleanerViewModel.h"
#include "ViewModels/ProviderStatusListModel.h"

#include <QtQml/qqmlregistration.h>

// The view model's types as the screens name them. The shell creates the one view model and
// hands it to the panel root; QML never creates one.
struct CleanerViewModelForeign
{
    Q_GADGET
    QML_FOREIGN(CleanerViewModel)
    QML_NAMED_ELEMENT(CleanerViewModel)
    QML_UNCREATABLE("The shell creates the one view model.")
};

struct CandidateListModelForeign
{
    Q_GADGET
    QML_FOREIGN(CandidateListModel)
    QML_NAMED_ELEMENT(CandidateListModel)
    QML_UNCREATABLE("The view model owns its row models.")
};

struct ProviderStatusListModelForeign
{
    Q_GADGET
    QML_FOREIGN(ProviderStatusListModel)
    QML_NAMED_ELEMENT(ProviderStatusListModel)
    QML_UNCREATABLE("The view model owns its row models.")
};
