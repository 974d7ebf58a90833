#pragma once

#include "Models/AppLocale.h"
#include "Services/Update/UpdateCheckService.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QMessageBox;
class QWidget;

// What the update alert says for an outcome, and what its first button opens.
namespace UpdateAlert {

struct Presentation
{
    QString messageText;
    QString informativeText;
    QStringList buttons;             // in order; the first is the default
    std::optional<QUrl> firstButtonURL; // only an https address is ever offered
};

Presentation present(const UpdateCheckService::Outcome &outcome, const QString &currentShortVersion,
                     UpdateCheckService::HostArchitecture architecture, const AppLocale &locale);

// The localised name of the processor, for the download button.
QString hostArchitectureName(UpdateCheckService::HostArchitecture architecture, const AppLocale &locale);

// True when `url` may be handed to the browser: https with a host.
bool isOpenable(const QUrl &url);

// A modal box for the presentation (not shown). After exec(), `firstButtonChosen` tells.
QMessageBox *makeBox(const Presentation &presentation, QWidget *parent = nullptr);
bool firstButtonChosen(const QMessageBox &box);

} // namespace UpdateAlert
