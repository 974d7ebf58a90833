/*
 * Turns the bytes of an XML property list into one QVariant, or nothing when a rule is broken. The
 * entry function checks the size and finds where the text starts, then a single-use parser pulls
 * tokens from QXmlStreamReader until the end or the first refusal. A scalar element gathers its
 * text and is converted when it closes; an array or dictionary is a frame on a stack. A finished
 * value goes into the frame on top, or becomes the root when the stack is empty. The conversion
 * and the frames rely on the order checks made when each element opens.
 */
#include "Platform/PropertyListDecoders.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <cstdint>
#include <vector>

namespace {

// As the kind of an element, none stands for a container or an unknown name; as the parser's
// state, it means no scalar is open.
enum class Scalar { none, key, string, integer, real, date, data, boolTrue, boolFalse };

Scalar scalarKind(QStringView name)
{
    if (name == u"key")
        return Scalar::key;
    if (name == u"string")
        return Scalar::string;
    if (name == u"integer")
        return Scalar::integer;
    if (name == u"real")
        return Scalar::real;
    if (name == u"date")
        return Scalar::date;
    if (name == u"data")
        return Scalar::data;
    if (name == u"true")
        return Scalar::boolTrue;
    if (name == u"false")
        return Scalar::boolFalse;
    return Scalar::none;
}

// Decimal or "0x" hexadecimal, with an optional sign. Values beyond the signed range are kept
// as their 64-bit pattern, as the binary form stores them.
std::optional<qint64> parseInteger(QStringView text)
{
    // The sign is taken before the prefix, so "-0x10" gives -16 while "0x-10" fails at the inner
    // sign.
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    unsigned base = 10;
    // More than two characters are required so that a bare "0x" stays decimal and fails at the
    // "x".
    if (text.size() > 2 && text.front() == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text = text.mid(2);
    }
    // Nothing left after the sign, as in "" or "-", is not zero but a failure.
    if (text.isEmpty())
        return std::nullopt;
    uint64_t magnitude = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        unsigned digit = 0;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else
            return std::nullopt;
        // Tested before multiplying, since unsigned arithmetic would wrap silently. In base 10,
        // 1844674407370955161 may still take the digit 5, which gives UINT64_MAX, but not 6.
        if (magnitude > (UINT64_MAX - digit) / base)
            return std::nullopt;
        magnitude = magnitude * base + digit;
    }
    if (negative) {
        // A magnitude of exactly 2^63 passes, because its negative is the smallest qint64.
        if (magnitude > uint64_t(1) << 63)
            return std::nullopt;
        // Negated while unsigned, so that 2^63 does not overflow: a magnitude of 5 becomes 2^64 -
        // 5, whose signed reading is -5.
        return static_cast<qint64>(uint64_t(0) - magnitude);
    }
    // Here 18446744073709551615 comes out as -1.
    return static_cast<qint64>(magnitude);
}

std::optional<QVariant> scalarValue(Scalar kind, const QString &text)
{
    // Keys and strings keep their white space as written; the other kinds are read without the
    // blanks around them.
    const QString trimmed = text.trimmed();
    switch (kind) {
    case Scalar::key:
    case Scalar::string:
        return QVariant(text);
    case Scalar::integer: {
        const auto value = parseInteger(trimmed);
        return value ? std::optional<QVariant>(QVariant(*value)) : std::nullopt;
    }
    case Scalar::real: {
        bool ok = false;
        const double value = trimmed.toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(value)) : std::nullopt;
    }
    case Scalar::date: {
        QDateTime date = QDateTime::fromString(trimmed, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        // Property-list dates are UTC; one written without a zone is read as UTC too.
        if (date.timeSpec() == Qt::LocalTime)
            date.setTimeSpec(Qt::UTC);
        // A date with an offset is converted, not relabelled: 12:00+02:00 becomes 10:00 UTC.
        return QVariant(date.toUTC());
    }
    case Scalar::data: {
        QByteArray encoded;
        encoded.reserve(trimmed.size());
        for (QChar c : trimmed) {
            // Base64 is often wrapped and indented, and the strict decoding below would refuse
            // those blanks. A character outside Latin-1 turns into a zero byte, which that
            // decoding refuses.
            if (!c.isSpace())
                encoded.append(char(c.toLatin1()));
        }
        auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return QVariant(*decoded);
    }
    case Scalar::boolTrue:
    case Scalar::boolFalse:
        // A Boolean's value lies in its element name, so text inside it is an error.
        if (!trimmed.isEmpty())
            return std::nullopt;
        return QVariant(kind == Scalar::boolTrue);
    case Scalar::none:
        break;
    }
    return std::nullopt;
}

// One open array or dictionary. In a dictionary, `key` is set from the end of a key element until
// its value is delivered, and so stays set while a nested container is being read.
struct Frame
{
    bool isDictionary = false;
    QVariantList list;
    QVariantMap map;
    std::optional<QString> key;
};

// A keyed archive's reference, {"CF$UID": n}, is a UID as in the binary form.
QVariant containerValue(Frame &frame)
{
    if (!frame.isDictionary)
        return QVariant(frame.list);
    if (frame.map.size() == 1) {
        const auto uid = frame.map.constFind(QStringLiteral("CF$UID"));
        // Only an integer element yields LongLong, so a dictionary whose "CF$UID" is a string, or
        // itself a UID, stays a dictionary.
        if (uid != frame.map.constEnd() && uid->typeId() == QMetaType::LongLong)
            return QVariant(static_cast<quint64>(uid->toLongLong()));
    }
    return QVariant(frame.map);
}

class XmlPropertyList
{
public:
    explicit XmlPropertyList(const QByteArray &data) : m_reader(data) {}

    std::optional<QVariant> parse()
    {
        while (!m_reader.atEnd()) {
            if (!step(m_reader.readNext()))
                return std::nullopt;
        }
        // The reader must have finished without error, with a value found and every container
        // closed; otherwise a partial tree could be returned.
        if (m_reader.hasError() || !m_root || !m_stack.empty() || m_inPlist)
            return std::nullopt;
        return m_root;
    }

private:
    // Handles one token; false ends the whole parse, and no value read so far is kept.
    bool step(QXmlStreamReader::TokenType token)
    {
        switch (token) {
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            return true;
        case QXmlStreamReader::DTD:
            // The document type may be named, but nothing may be declared: no entity can
            // grow or feed the text.
            return m_reader.entityDeclarations().isEmpty() && !m_reader.text().contains(u'[');
        case QXmlStreamReader::EntityReference:
            // Predefined entities such as &amp; arrive as ordinary characters, so only a reference
            // the reader could not resolve comes here.
            return false;
        case QXmlStreamReader::Characters:
            // One text can arrive in several tokens, for instance when a comment splits it, so the
            // pieces are joined until the end tag. Outside a scalar only white space may appear.
            if (m_scalar != Scalar::none) {
                m_text.append(m_reader.text());
                return true;
            }
            return m_reader.isWhitespace();
        case QXmlStreamReader::StartElement:
            return startElement(m_reader.name());
        case QXmlStreamReader::EndElement:
            return endElement(m_reader.name());
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::NoToken:
            return false;
        }
        return false;
    }

    // Checks that an element may stand here before any state changes; endElement and deliver
    // depend on these checks.
    bool startElement(QStringView name)
    {
        if (m_scalar != Scalar::none)
            return false;
        if (name == u"plist") {
            // The wrapper must come first and only once. It is not required: a document whose
            // outermost element is a dict is read too.
            if (m_sawPlist || m_root || !m_stack.empty())
                return false;
            m_sawPlist = m_inPlist = true;
            return true;
        }
        const Scalar kind = scalarKind(name);
        // A dictionary without a waiting key takes only a key, and a key may stand nowhere else.
        // So a string directly in a dict is refused, as are a key in an array and two keys in a
        // row.
        const bool expectsKey = !m_stack.empty() && m_stack.back().isDictionary && !m_stack.back().key;
        if (expectsKey != (kind == Scalar::key))
            return false;
        if (m_stack.empty() && m_root)
            return false;
        if (kind != Scalar::none) {
            m_scalar = kind;
            m_text.clear();
            return true;
        }
        if (name != u"array" && name != u"dict")
            return false;
        // Exactly kMaximumDepth containers may be open at once. Parsing uses no recursion, but the
        // nested QVariants it builds are destroyed recursively, so their depth must be bounded.
        if (m_stack.size() >= size_t(PropertyListDecoders::kMaximumDepth))
            return false;
        Frame frame;
        frame.isDictionary = name == u"dict";
        m_stack.push_back(std::move(frame));
        return true;
    }

    bool endElement(QStringView name)
    {
        // No element may open inside a scalar and the reader matches the tags, so this end tag
        // belongs to the open scalar.
        if (m_scalar != Scalar::none) {
            const Scalar kind = m_scalar;
            m_scalar = Scalar::none;
            auto value = scalarValue(kind, m_text);
            m_text.clear();
            if (!value)
                return false;
            if (kind == Scalar::key) {
                // A key opens only with a dictionary on top, so the stack is not empty here.
                m_stack.back().key = value->toString();
                return true;
            }
            return deliver(std::move(*value));
        }
        if (name == u"plist") {
            m_inPlist = false;
            // An empty plist element holds no value and is refused.
            return m_root.has_value();
        }
        if (m_stack.empty())
            return false;
        // The frame leaves the stack before its value is delivered, so that deliver sees the
        // parent on top, or an empty stack for the root.
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        if (frame.key)
            return false; // a key without its value
        return deliver(containerValue(frame));
    }

    bool deliver(QVariant value)
    {
        if (m_stack.empty()) {
            if (m_root)
                return false;
            m_root = std::move(value);
            return true;
        }
        Frame &parent = m_stack.back();
        if (parent.isDictionary) {
            // The key is present because startElement refuses a value without one. A repeated key
            // replaces the earlier value. Clearing the key makes the dictionary expect a new one
            // next.
            parent.map.insert(*parent.key, std::move(value));
            parent.key.reset();
        } else {
            parent.list.append(std::move(value));
        }
        return true;
    }

    QXmlStreamReader m_reader;
    std::vector<Frame> m_stack;
    std::optional<QVariant> m_root;
    Scalar m_scalar = Scalar::none;
    QString m_text;
    bool m_sawPlist = false;
    bool m_inPlist = false;
};

} // namespace

namespace PropertyListDecoders {

std::optional<QVariant> parseXml(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > kMaximumBytes)
        return std::nullopt;
    // Editors and generators leave a byte-order mark or blank lines before "<?xml"; the XML
    // reader refuses a declaration that is not at the very start, so the text starts at "<".
    qsizetype start = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (start < data.size() && (data[start] == ' ' || data[start] == '\t' || data[start] == '\n' || data[start] == '\r'))
        ++start;
    // When something other than "<" follows the skipped bytes, the data goes to the reader whole,
    // which then judges it.
    if (start > 0 && start < data.size() && data[start] == '<')
        return XmlPropertyList(data.sliced(start)).parse();
    return XmlPropertyList(data).parse();
}

} // namespace PropertyListDecoders
