#include "Extensions/DrawingFonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

namespace DrawingFonts {

std::optional<QString> colourEmojiFamily()
{
    // Looked up once: every path line asks for its font.
    static const std::optional<QString> found = []() -> std::optional<QString> {
        const QStringList installed = QFontDatabase::families();
        for (const char *family : {"Noto Color Emoji", "Twemoji", "JoyPixels", "Apple Color Emoji"}) {
            const QString name = QString::fromLatin1(family);
            if (installed.contains(name))
                return name;
        }
        return std::nullopt;
    }();
    return found;
}

QFont withColourEmoji(const QFont &font)
{
    const std::optional<QString> emoji = colourEmojiFamily();
    if (!emoji)
        return font;
    QFont drawn = font;
    // A generic name ("Sans Serif", "monospace") in a list is looked up as a family of its
    // own and missed: the family it resolves to stands first.
    drawn.setFamilies({QFontInfo(font).family(), *emoji});
    return drawn;
}

void install()
{
    QGuiApplication::setFont(withColourEmoji(QGuiApplication::font()));
}

} // namespace DrawingFonts
