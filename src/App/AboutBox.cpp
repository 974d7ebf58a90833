#include "App/AboutBox.h"

#include "App/PlainMessageBox.h"
#include "App/StatusIcons.h"
#include "Models/L10n.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

QMessageBox *AboutBox::make(const QString &displayName, const QString &shortVersion, const AppLocale &locale,
                            QWidget *parent)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setWindowTitle(L10n::resolve(L10nKey::menuAbout, locale));
    box->setIconPixmap(QPixmap::fromImage(StatusIcons::applicationMark(96)));
    box->setText(displayName);
    // An empty version leaves the line out rather than showing a bare label.
    if (!shortVersion.isEmpty())
        box->setInformativeText(shortVersion);
    showTextsPlain(*box);
    box->setStandardButtons(QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(L10n::resolve(L10nKey::viewDone, locale));
    // The box sizes itself to its short text; a window manager then cuts the title between its
    // buttons. A strut as wide as the title plus room for those buttons keeps it whole.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout())) {
        const int titleWidth = QFontMetrics(box->font()).horizontalAdvance(box->windowTitle());
        grid->addItem(new QSpacerItem(titleWidth + titleBarAllowance, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
}
