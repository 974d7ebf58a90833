#include "Models/DisplayText.h"

#include "Models/Utf8.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace DisplayText {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

constexpr char32_t zeroWidthNonJoiner = 0x200C;
constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t textPresentation = 0xFE0E;
constexpr char32_t emojiPresentation = 0xFE0F;
constexpr char32_t combiningKeycap = 0x20E3;
constexpr char32_t waveringBlackFlag = 0x1F3F4;
constexpr char32_t firstTag = 0xE0020;
constexpr char32_t cancelTag = 0xE007F;

// Characters shown as emoji by default that also have a text variation (U+FE0E) and so an
// emoji one too; ICU has no property for them (Unicode 15's emoji variation sequences). Those
// shown as text by default are told by ICU's Basic_Emoji.
constexpr std::pair<char32_t, char32_t> emojiDefaultVariationBases[] = {
    {0x231A, 0x231B}, {0x23E9, 0x23EA}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653},
    {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
    {0x2753, 0x2753}, {0x2757, 0x2757}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x1F004, 0x1F004},
    {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F}, {0x1F30D, 0x1F30F}, {0x1F315, 0x1F315}, {0x1F31C, 0x1F31C},
    {0x1F378, 0x1F378}, {0x1F393, 0x1F393}, {0x1F3A7, 0x1F3A7}, {0x1F3AC, 0x1F3AE}, {0x1F3C2, 0x1F3C2},
    {0x1F3C4, 0x1F3C4}, {0x1F3C6, 0x1F3C6}, {0x1F3CA, 0x1F3CA}, {0x1F3E0, 0x1F3E0}, {0x1F3ED, 0x1F3ED},
    {0x1F408, 0x1F408}, {0x1F415, 0x1F415}, {0x1F41F, 0x1F41F}, {0x1F426, 0x1F426}, {0x1F442, 0x1F442},
    {0x1F446, 0x1F449}, {0x1F44D, 0x1F44E}, {0x1F453, 0x1F453}, {0x1F46A, 0x1F46A}, {0x1F47D, 0x1F47D},
    {0x1F4A3, 0x1F4A3}, {0x1F4B0, 0x1F4B0}, {0x1F4B3, 0x1F4B3}, {0x1F4BB, 0x1F4BB}, {0x1F4BF, 0x1F4BF},
    {0x1F4CB, 0x1F4CB}, {0x1F4DA, 0x1F4DA}, {0x1F4DF, 0x1F4DF}, {0x1F4E4, 0x1F4E6}, {0x1F4EA, 0x1F4ED},
    {0x1F4F7, 0x1F4F7}, {0x1F4F9, 0x1F4FB}, {0x1F508, 0x1F508}, {0x1F50D, 0x1F50D}, {0x1F512, 0x1F513},
    {0x1F550, 0x1F567}, {0x1F610, 0x1F610}, {0x1F687, 0x1F687}, {0x1F68D, 0x1F68D}, {0x1F691, 0x1F691},
    {0x1F694, 0x1F694}, {0x1F698, 0x1F698}, {0x1F6AD, 0x1F6AD}, {0x1F6B2, 0x1F6B2}, {0x1F6B9, 0x1F6BA},
    {0x1F6BC, 0x1F6BC}};

// One piece of a name: a code point, or a byte that is not part of valid UTF-8.
struct Unit
{
    char32_t value = 0;
    bool isByte = false;
    // Shown as written (else spelled out).
    bool shown = false;
    // A tag character inside a flag tag sequence the tables know.
    bool inFlag = false;
    // A mark in a run of more marks on one letter than any script puts there.
    bool overlong = false;
};

// Unicode's stream-safe text format allows 30 non-starters in a row; no script needs more.
constexpr std::size_t longestMarkRun = 30;

Unit codePoint(char32_t c)
{
    Unit unit;
    unit.value = c;
    return unit;
}

Unit notUtf8(unsigned char byte)
{
    Unit unit;
    unit.value = byte;
    unit.isByte = true;
    return unit;
}

bool stringHas(std::initializer_list<char32_t> codePoints, UProperty property)
{
    UChar text[32];
    int32_t length = 0;
    for (const char32_t c : codePoints)
        U16_APPEND_UNSAFE(text, length, UChar32(c));
    return u_stringHasBinaryProperty(text, length, property);
}

bool isLetter(char32_t c)
{
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_L_MASK) != 0;
}

bool isMark(char32_t c)
{
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0;
}

bool isSpace(char32_t c)
{
    return u_charType(UChar32(c)) == U_SPACE_SEPARATOR;
}

bool isVirama(char32_t c)
{
    return u_getCombiningClass(UChar32(c)) == 9;
}

bool isPictograph(char32_t c)
{
    return u_hasBinaryProperty(UChar32(c), UCHAR_EXTENDED_PICTOGRAPHIC);
}

UScriptCode scriptOf(char32_t c)
{
    UErrorCode error = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(UChar32(c), &error);
    return U_SUCCESS(error) ? script : USCRIPT_INVALID_CODE;
}

int joiningType(char32_t c)
{
    return u_getIntPropertyValue(UChar32(c), UCHAR_JOINING_TYPE);
}

bool isKeycapBase(char32_t c)
{
    return (c >= '0' && c <= '9') || c == '#' || c == '*';
}

// Whether `base` followed by U+FE0E or U+FE0F is a variation sequence.
bool hasPresentationVariation(char32_t base)
{
    if (isKeycapBase(base))
        return true;
    if (base < 0xA9 || !u_hasBinaryProperty(UChar32(base), UCHAR_EMOJI))
        return false;
    if (!u_hasBinaryProperty(UChar32(base), UCHAR_EMOJI_PRESENTATION))
        return stringHas({base, emojiPresentation}, UCHAR_BASIC_EMOJI);
    return std::any_of(std::begin(emojiDefaultVariationBases), std::end(emojiDefaultVariationBases),
                       [base](const auto &range) { return base >= range.first && base <= range.second; });
}

// A unit that is shown as written whatever stands around it.
bool isPlain(const Unit &unit)
{
    return !unit.isByte && !unit.overlong && !isAlwaysEscaped(unit.value) && !dependsOnPlace(unit.value);
}

bool isShownLetter(const Unit &unit)
{
    return unit.shown && !unit.isByte && isLetter(unit.value);
}

bool sameScript(char32_t a, char32_t b)
{
    const UScriptCode script = scriptOf(a);
    return script != USCRIPT_INVALID_CODE && script != USCRIPT_COMMON && script != USCRIPT_INHERITED
        && script == scriptOf(b);
}

// A joiner right after a virama and right before a letter of the virama's script (a half form,
// an explicit virama).
bool joinsAfterVirama(const std::vector<Unit> &units, std::size_t i)
{
    if (i == 0 || i + 1 >= units.size())
        return false;
    const Unit &before = units[i - 1];
    const Unit &after = units[i + 1];
    return before.shown && !before.isByte && isVirama(before.value) && isPlain(after) && isLetter(after.value)
        && sameScript(before.value, after.value);
}

// A joiner between a letter and a virama of its script, before the virama's consonant: the
// consonant's own form kept where a conjunct would take it (Bengali ra with ya-phala, Devanagari
// eyelash ra).
bool joinsBeforeVirama(const std::vector<Unit> &units, std::size_t i)
{
    if (i == 0 || i + 1 >= units.size())
        return false;
    const Unit &before = units[i - 1];
    const Unit &after = units[i + 1];
    return isShownLetter(before) && isPlain(after) && isVirama(after.value) && sameScript(before.value, after.value);
}

// A joiner right after a Malayalam virama that follows a consonant, at the end of a word: the
// chillu as text written before chillus had code points of their own spells it.
bool makesChillu(const std::vector<Unit> &units, std::size_t i)
{
    if (i < 2)
        return false;
    const Unit &virama = units[i - 1];
    if (!virama.shown || virama.isByte || !isVirama(virama.value) || scriptOf(virama.value) != USCRIPT_MALAYALAM
        || !isShownLetter(units[i - 2]) || !sameScript(units[i - 2].value, virama.value))
        return false;
    if (i + 1 == units.size())
        return true;
    const Unit &after = units[i + 1];
    return isPlain(after) && !isLetter(after.value) && !isMark(after.value);
}

// U+200D between two pictographs, the one before it with its modifier and selector.
bool joinsEmoji(const std::vector<Unit> &units, std::size_t i)
{
    if (i == 0 || i + 1 >= units.size() || !isPlain(units[i + 1]) || !isPictograph(units[i + 1].value))
        return false;
    std::size_t k = i - 1;
    for (int step = 0; step < 2 && k > 0; ++step) {
        const Unit &unit = units[k];
        if (!unit.shown || unit.isByte
            || (unit.value != emojiPresentation && !u_hasBinaryProperty(UChar32(unit.value), UCHAR_EMOJI_MODIFIER)))
            break;
        --k;
    }
    return units[k].shown && !units[k].isByte && isPictograph(units[k].value);
}

// U+200C where it keeps two letters from joining: the letter before it (past its marks) joins
// towards what follows, the one after it towards what precedes.
bool breaksJoining(const std::vector<Unit> &units, std::size_t i)
{
    if (i == 0 || i + 1 >= units.size())
        return false;
    const Unit &after = units[i + 1];
    if (!isPlain(after) || !isLetter(after.value))
        return false;
    const int afterType = joiningType(after.value);
    if (afterType != U_JT_DUAL_JOINING && afterType != U_JT_RIGHT_JOINING && afterType != U_JT_JOIN_CAUSING)
        return false;
    std::size_t k = i - 1;
    while (k > 0 && units[k].shown && !units[k].isByte && joiningType(units[k].value) == U_JT_TRANSPARENT)
        --k;
    if (!isShownLetter(units[k]))
        return false;
    const int beforeType = joiningType(units[k].value);
    return beforeType == U_JT_DUAL_JOINING || beforeType == U_JT_LEFT_JOINING || beforeType == U_JT_JOIN_CAUSING;
}

bool isBoundary(char32_t c)
{
    return c == '/' || isSpace(c);
}

bool isLatinLetter(char32_t c)
{
    return isLetter(c) && scriptOf(c) == USCRIPT_LATIN;
}

// A space other than U+0020 alone between two characters that are not spaces, and not between
// two Latin letters, where it could pass for a plain space.
bool spacesWords(const std::vector<Unit> &units, std::size_t i)
{
    if (i == 0 || i + 1 >= units.size())
        return false;
    const Unit &before = units[i - 1];
    const Unit &after = units[i + 1];
    if (!before.shown || before.isByte || isBoundary(before.value) || !isPlain(after) || isBoundary(after.value))
        return false;
    // The letter the marks before the space sit on; were it spelled out, the display form
    // would put another character there.
    std::size_t k = i - 1;
    while (k > 0 && units[k].shown && !units[k].isByte && isMark(units[k].value))
        --k;
    if (!units[k].shown || units[k].isByte)
        return false;
    return !(isLatinLetter(units[k].value) && isLatinLetter(after.value));
}

bool isTagSpec(const Unit &unit)
{
    return !unit.isByte && unit.value >= firstTag && unit.value < cancelTag;
}

// Marks the tag characters of each flag tag sequence the tables know.
void markFlags(std::vector<Unit> &units)
{
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i].isByte || units[i].value != waveringBlackFlag)
            continue;
        std::size_t end = i + 1;
        while (end < units.size() && end - i <= 8 && isTagSpec(units[end]))
            ++end;
        if (end == i + 1 || end >= units.size() || units[end].isByte || units[end].value != cancelTag)
            continue;
        UChar text[40];
        int32_t length = 0;
        for (std::size_t k = i; k <= end; ++k)
            U16_APPEND_UNSAFE(text, length, UChar32(units[k].value));
        if (!u_stringHasBinaryProperty(text, length, UCHAR_RGI_EMOJI_TAG_SEQUENCE))
            continue;
        for (std::size_t k = i + 1; k <= end; ++k)
            units[k].inFlag = true;
        i = end;
    }
}

bool shownInPlace(const std::vector<Unit> &units, std::size_t i)
{
    const char32_t c = units[i].value;
    if (c == zeroWidthJoiner)
        return joinsEmoji(units, i) || joinsAfterVirama(units, i) || joinsBeforeVirama(units, i)
            || makesChillu(units, i);
    if (c == zeroWidthNonJoiner)
        return breaksJoining(units, i) || joinsAfterVirama(units, i);
    if (c == textPresentation || c == emojiPresentation) {
        if (i == 0 || !units[i - 1].shown || units[i - 1].isByte || !hasPresentationVariation(units[i - 1].value))
            return false;
        // A digit, # or * draws differently only as a keycap.
        return !isKeycapBase(units[i - 1].value)
            || (i + 1 < units.size() && !units[i + 1].isByte && units[i + 1].value == combiningKeycap);
    }
    if (c >= firstTag && c <= cancelTag)
        return units[i].inFlag;
    return spacesWords(units, i);
}

// Decides, left to right, which units are shown as written. What a unit in place needs before
// it is decided already; what it needs after it must be shown as written wherever it stands.
// A display form then holds each unit shown as written with the same neighbours, so that the
// decision over the display form comes out the same.
// Marks every mark of a run longer than any script writes: such a run stacks into a column
// over the lines around it, and can only be there to hide or fake something.
void markOverlongRuns(std::vector<Unit> &units)
{
    std::size_t i = 0;
    while (i < units.size()) {
        std::size_t end = i;
        while (end < units.size() && !units[end].isByte && isMark(units[end].value) && !isAlwaysEscaped(units[end].value))
            ++end;
        if (end - i > longestMarkRun) {
            for (std::size_t k = i; k < end; ++k)
                units[k].overlong = true;
        }
        i = std::max(end, i + 1);
    }
}

void decide(std::vector<Unit> &units)
{
    markFlags(units);
    markOverlongRuns(units);
    for (std::size_t i = 0; i < units.size(); ++i) {
        Unit &unit = units[i];
        if (unit.isByte || unit.overlong || isAlwaysEscaped(unit.value))
            unit.shown = false;
        else if (dependsOnPlace(unit.value))
            unit.shown = shownInPlace(units, i);
        else
            unit.shown = true;
    }
}

void appendCodePoint(QString &shown, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        shown += QChar(QChar::highSurrogate(c));
        shown += QChar(QChar::lowSurrogate(c));
    } else {
        shown += QChar(char16_t(c));
    }
}

void appendEscape(QString &shown, char32_t c)
{
    shown += u"\\u{";
    int digits = 4;
    while (digits < 6 && (c >> (4 * digits)) != 0)
        ++digits;
    for (int d = digits - 1; d >= 0; --d)
        shown += QLatin1Char(hexDigits[(c >> (4 * d)) & 0xF]);
    shown += u'}';
}

QString shownUnits(const std::vector<Unit> &units, bool doublesBackslashes)
{
    QString shown;
    shown.reserve(qsizetype(units.size()));
    for (const Unit &unit : units) {
        if (unit.isByte) {
            shown += u"\\x";
            shown += QLatin1Char(hexDigits[unit.value >> 4]);
            shown += QLatin1Char(hexDigits[unit.value & 0xF]);
        } else if (!unit.shown) {
            appendEscape(shown, unit.value);
        } else if (doublesBackslashes && unit.value == U'\\') {
            shown += u"\\\\";
        } else {
            appendCodePoint(shown, unit.value);
        }
    }
    return shown;
}

// A text's code points, a lone surrogate as itself.
std::vector<Unit> unitsOf(const QString &text)
{
    std::vector<Unit> units;
    units.reserve(std::size_t(text.size()));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            units.push_back(codePoint(QChar::surrogateToUcs4(c, text.at(i + 1))));
            ++i;
        } else {
            units.push_back(codePoint(c.unicode()));
        }
    }
    return units;
}

QString shownText(const QString &text, bool doublesBackslashes)
{
    std::vector<Unit> units = unitsOf(text);
    decide(units);
    return shownUnits(units, doublesBackslashes);
}

void appendUtf8(std::string &bytes, char32_t c)
{
    if (c < 0x80) {
        bytes += char(c);
    } else if (c < 0x800) {
        bytes += char(0xC0 | (c >> 6));
        bytes += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes += char(0xE0 | (c >> 12));
        bytes += char(0x80 | ((c >> 6) & 0x3F));
        bytes += char(0x80 | (c & 0x3F));
    } else {
        bytes += char(0xF0 | (c >> 18));
        bytes += char(0x80 | ((c >> 12) & 0x3F));
        bytes += char(0x80 | ((c >> 6) & 0x3F));
        bytes += char(0x80 | (c & 0x3F));
    }
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The length of the escape at shown[i], 0 when none starts there.
qsizetype escapeLength(const QString &shown, qsizetype i)
{
    const qsizetype n = shown.size();
    if (shown.at(i) != u'\\' || i + 1 >= n)
        return 0;
    const QChar kind = shown.at(i + 1);
    if (kind == u'\\')
        return 2;
    if (kind == u'x')
        return i + 3 < n && hexValue(shown.at(i + 2)) >= 0 && hexValue(shown.at(i + 3)) >= 0 ? 4 : 0;
    if (kind != u'u' || i + 2 >= n || shown.at(i + 2) != u'{')
        return 0;
    qsizetype k = i + 3;
    while (k < n && k - (i + 3) < 6 && hexValue(shown.at(k)) >= 0)
        ++k;
    return k - (i + 3) >= 4 && k < n && shown.at(k) == u'}' ? k + 1 - i : 0;
}

} // namespace

bool isAlwaysEscaped(char32_t c)
{
    if (c >= 0x20 && c < 0x7F)
        return false;
    if (c < 0xA0)
        return true;
    if (dependsOnPlace(c))
        return false;
    switch (u_charType(UChar32(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: // noncharacters among them
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)
            || u_hasBinaryProperty(UChar32(c), UCHAR_BIDI_CONTROL);
    }
}

bool dependsOnPlace(char32_t c)
{
    if (c < 0xA0)
        return false;
    return c == zeroWidthNonJoiner || c == zeroWidthJoiner || c == textPresentation || c == emojiPresentation
        || (c >= firstTag && c <= cancelTag) || isSpace(c);
}

QString visible(const QString &text)
{
    return shownText(text, false);
}

QString fromBytes(std::string_view bytes)
{
    std::vector<Unit> units;
    units.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t c = 0;
        const std::size_t length = Utf8::decode(bytes, i, c);
        if (length == 0) {
            units.push_back(notUtf8(static_cast<unsigned char>(bytes[i])));
            ++i;
        } else {
            units.push_back(codePoint(c));
            i += length;
        }
    }
    decide(units);
    return shownUnits(units, true);
}

QString fromName(const QString &name)
{
    return shownText(name, true);
}

std::optional<std::string> toBytes(const QString &shown)
{
    std::string bytes;
    bytes.reserve(std::size_t(shown.size()));
    const qsizetype n = shown.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = shown.at(i);
        if (c.isHighSurrogate() && i + 1 < n && shown.at(i + 1).isLowSurrogate()) {
            appendUtf8(bytes, QChar::surrogateToUcs4(c, shown.at(i + 1)));
            i += 2;
            continue;
        }
        if (c.isSurrogate())
            return std::nullopt;
        if (c != u'\\') {
            appendUtf8(bytes, c.unicode());
            ++i;
            continue;
        }
        if (i + 1 >= n)
            return std::nullopt;
        const QChar kind = shown.at(i + 1);
        if (kind == u'\\') {
            bytes += '\\';
            i += 2;
        } else if (kind == u'x') {
            const int high = i + 3 < n ? hexValue(shown.at(i + 2)) : -1;
            const int low = high >= 0 ? hexValue(shown.at(i + 3)) : -1;
            if (low < 0)
                return std::nullopt;
            bytes += char(high << 4 | low);
            i += 4;
        } else if (kind == u'u' && i + 2 < n && shown.at(i + 2) == u'{') {
            qsizetype k = i + 3;
            char32_t value = 0;
            int digits = 0;
            for (; k < n && hexValue(shown.at(k)) >= 0 && digits < 6; ++k, ++digits)
                value = value << 4 | char32_t(hexValue(shown.at(k)));
            if (digits < 4 || k >= n || shown.at(k) != u'}' || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                return std::nullopt;
            appendUtf8(bytes, value);
            i = k + 1;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

namespace {

constexpr QChar leftToRightMark(0x200E);
constexpr QChar leftToRightIsolate(0x2066);
constexpr QChar firstStrongIsolate(0x2068);
constexpr QChar popDirectionalIsolate(0x2069);

bool hasRightToLeftLetters(QStringView shown)
{
    bool hasRightToLeft = false;
    for (qsizetype i = 0; i < shown.size() && !hasRightToLeft; ++i) {
        const char16_t c = shown.at(i).unicode();
        if (c < 0x590)
            continue;
        UChar32 codePoint = c;
        if (QChar::isHighSurrogate(c) && i + 1 < shown.size() && shown.at(i + 1).isLowSurrogate())
            codePoint = UChar32(QChar::surrogateToUcs4(c, shown.at(++i).unicode()));
        const UCharDirection direction = u_charDirection(codePoint);
        hasRightToLeft = direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
    }
    return hasRightToLeft;
}

// Each run of escapes set apart left to right; with `marksSlashes`, each "/" between two
// left-to-right marks, so that the texts on either side never read as one across it.
void appendDrawn(QString &drawn, QStringView shown, bool marksSlashes)
{
    const QString text = shown.toString();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype run = i;
        while (run < n) {
            const qsizetype length = escapeLength(text, run);
            if (length == 0)
                break;
            run += length;
        }
        if (run == i) {
            const QChar c = text.at(i++);
            if (marksSlashes && c == u'/') {
                drawn += leftToRightMark;
                drawn += c;
                drawn += leftToRightMark;
            } else {
                drawn += c;
            }
            continue;
        }
        drawn += leftToRightIsolate;
        drawn += QStringView(text).sliced(i, run - i);
        drawn += popDirectionalIsolate;
        i = run;
    }
}

// A display form holds U+FE0F only where it is part of an emoji. Qt 6.4 finds the selector in
// a text font and then draws the character before it from that font too: a black heart, or a
// joined emoji in pieces. Without it, the emoji's own characters choose the emoji font.
QString withoutEmojiSelectors(const QString &drawn)
{
    return drawn.contains(QChar(emojiPresentation)) ? QString(drawn).remove(QChar(emojiPresentation)) : drawn;
}

} // namespace

QString forDrawing(const QString &shown)
{
    // Without right-to-left letters everything reads in order already.
    if (!hasRightToLeftLetters(shown))
        return withoutEmojiSelectors(shown);
    QString drawn;
    drawn.reserve(shown.size() + 8);
    appendDrawn(drawn, shown, true);
    return withoutEmojiSelectors(drawn);
}

QString pathForDrawing(const QString &shown)
{
    if (!hasRightToLeftLetters(shown))
        return withoutEmojiSelectors(shown);
    QString drawn;
    drawn.reserve(shown.size() + 16);
    drawn += leftToRightMark;
    qsizetype start = 0;
    while (start <= shown.size()) {
        qsizetype slash = shown.indexOf(u'/', start);
        if (slash < 0)
            slash = shown.size();
        if (slash > start) {
            drawn += firstStrongIsolate;
            appendDrawn(drawn, QStringView(shown).sliced(start, slash - start), false);
            drawn += popDirectionalIsolate;
        }
        if (slash < shown.size())
            drawn += u'/';
        start = slash + 1;
    }
    return withoutEmojiSelectors(drawn);
}

bool spellsOutControlOrFormat(const QString &name)
{
    std::vector<Unit> units = unitsOf(name);
    decide(units);
    return std::any_of(units.begin(), units.end(), [](const Unit &unit) {
        const int8_t category = u_charType(UChar32(unit.value));
        return !unit.shown && (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR);
    });
}

QString isolated(const QString &text)
{
    return firstStrongIsolate + visible(text) + popDirectionalIsolate;
}

} // namespace DisplayText
