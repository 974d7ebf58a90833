#pragma once

#include "Models/AppLocale.h"

#include <QString>

class QMessageBox;
class QWidget;

// The About box: our mark, the program's name and its short version, no build number.
namespace AboutBox {

QMessageBox *make(const QString &displayName, const QString &shortVersion, const AppLocale &locale,
                  QWidget *parent = nullptr);

} // namespace AboutBox
