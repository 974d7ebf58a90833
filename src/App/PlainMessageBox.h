#pragma once

#include <QLabel>
#include <QMessageBox>

// A message box shows its texts as they are, never as markup or links: call it once the texts
// are set (the box makes its second label only with the informative text).
inline void showTextsPlain(QMessageBox &box)
{
    box.setTextFormat(Qt::PlainText);
    for (QLabel *label : box.findChildren<QLabel *>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}
