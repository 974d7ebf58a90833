/*
 * Turns the outcome of an update check into a message box in two stages. present() is free of
 * widgets: it picks the texts, the button labels and the address behind the first button.
 * makeBox() then builds the box from that result, and firstButtonChosen() reads the user's answer
 * once the box has been closed. Opening the address is left to the caller, who needs both the
 * answer and the presentation for it.
 */
#include "App/UpdateAlert.h"

#include "App/PlainMessageBox.h"
#include "App/StatusIcons.h"
#include "Models/DisplayText.h"
#include "Models/L10n.h"

#include <QMessageBox>
#include <QPushButton>

namespace UpdateAlert {

using Kind = UpdateCheckService::Outcome::Kind;

QString hostArchitectureName(UpdateCheckService::HostArchitecture architecture, const AppLocale &locale)
{
    // The names Linux users know their processors by.
    return L10n::resolve(architecture == UpdateCheckService::HostArchitecture::arm64 ? L10nKey::updateArchArm64
                                                                                     : L10nKey::updateArchX86_64,
                         locale);
}

bool isOpenable(const QUrl &url)
{
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

Presentation present(const UpdateCheckService::Outcome &outcome, const QString &currentShortVersion,
                     UpdateCheckService::HostArchitecture architecture, const AppLocale &locale)
{
    Presentation p;
    p.messageText = L10n::resolve(L10nKey::updateAlertTitle, locale);
    const QString done = L10n::resolve(L10nKey::viewDone, locale);
    // No address is set on this path or on the failure path below; both offer just the one button.
    if (outcome.kind == Kind::upToDate) {
        p.informativeText = L10n::format(L10nKey::updateUpToDate, locale, {currentShortVersion});
        p.buttons = {done};
        return p;
    }
    // An outcome that claims an update but carries no release is shown as a failed check, which
    // also makes the dereference below valid.
    if (outcome.kind != Kind::available || !outcome.release) {
        p.informativeText = L10n::resolve(L10nKey::updateFailed, locale);
        p.buttons = {done};
        return p;
    }
    const auto &release = *outcome.release;
    // The version comes from the feed: shown as it is, set apart from the sentence.
    p.informativeText = L10n::format(L10nKey::updateAvailable, locale,
                                     {DisplayText::isolated(release.version), currentShortVersion});
    const QString later = L10n::resolve(L10nKey::updateLater, locale);
    // A direct download is preferred. If its address is absent or not openable, the button offers
    // the release page instead, and its label changes to match.
    if (release.downloadURL && isOpenable(*release.downloadURL)) {
        p.buttons = {L10n::format(L10nKey::updateDownloadAction, locale, {hostArchitectureName(architecture, locale)}),
                     later};
        p.firstButtonURL = *release.downloadURL;
    } else {
        p.buttons = {L10n::resolve(L10nKey::updateOpenPage, locale), later};
        // If the page address is not openable either, the button still appears but
        // `firstButtonURL` is left unset, so the caller has to check it before opening anything.
        if (isOpenable(release.pageURL))
            p.firstButtonURL = release.pageURL;
    }
    return p;
}

// The box is returned without being shown. Without a parent, the caller has to delete it.
QMessageBox *makeBox(const Presentation &presentation, QWidget *parent)
{
    auto *box = new QMessageBox(parent);
    box->setWindowTitle(presentation.messageText);
    box->setText(presentation.messageText);
    box->setInformativeText(presentation.informativeText);
    showTextsPlain(*box);
    box->setIconPixmap(QPixmap::fromImage(StatusIcons::applicationMark(64)));
    for (int i = 0; i < presentation.buttons.size(); ++i) {
        QPushButton *button = nullptr;
        if (presentation.buttons.size() == 1) {
            // A lone Done is the standard OK button renamed, as in the About box: the style
            // then gives both the same icon.
            button = box->addButton(QMessageBox::Ok);
            button->setText(presentation.buttons[i]);
        } else {
            // The order of `buttons` carries meaning: the first one accepts and the second
            // rejects. As the sole button with the reject role, the second also answers the Escape
            // key.
            button = box->addButton(presentation.buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        }
        if (i == 0) {
            // The name is how firstButtonChosen() recognises the button later, whatever its
            // translated label says.
            button->setObjectName(QStringLiteral("firstButton"));
            box->setDefaultButton(button);
        }
    }
    return box;
}

// Also true for a lone Done, which is the first button too, so a true result does not by itself
// mean there is an address to open. False while no button has been clicked.
bool firstButtonChosen(const QMessageBox &box)
{
    const auto *clicked = box.clickedButton();
    return clicked && clicked->objectName() == u"firstButton";
}

} // namespace UpdateAlert
