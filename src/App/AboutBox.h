#pragma once

#include "Models/AppLocale.h"

#include <QString>

class QMessageBox;
class QWidget;

// The About box: our mark, the program's name and its short version, no build number.
namespace AboutBox {

// Room a title bar needs beside its title: the window manager's buttons and margins.
inline constexpr int titleBarAllowance = 160;

QMessageBox *make(const QString &displayName, const QString &shortVersion, const AppLocale &locale,
                  QWidget *parent = nullptr);

} // namespace AboutBox
