#include "App/AboutBox.h"

#include "App/StatusIcons.h"
#include "Models/L10n.h"

#include <QAbstractButton>
#include <QMessageBox>

QMessageBox *AboutBox::make(const QString &displayName, const QString &shortVersion, const AppLocale &locale,
                            QWidget *parent)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setWindowTitle(L10n::resolve(L10nKey::menuAbout, locale));
    box->setIconPixmap(QPixmap::fromImage(StatusIcons::applicationMark(96)));
    box->setTextFormat(Qt::PlainText);
    box->setText(displayName);
    // An empty version leaves the line out rather than showing a bare label.
    if (!shortVersion.isEmpty())
        box->setInformativeText(shortVersion);
    box->setStandardButtons(QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(L10n::resolve(L10nKey::viewDone, locale));
    return box;
}
