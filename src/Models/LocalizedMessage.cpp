/*
 * Builds, compares, stores and renders messages that stay data until resolve() turns them into
 * text for a locale. The factories fill one common layout, a kind plus up to two texts, a key or a
 * nested message, and later steps use the kind to know which fields count. toJson() writes member
 * names that identify the kind; fromJson() hands them to Decoder, which tries known names in a
 * fixed order and stops at the first error. operator== and qHash() must read the same fields, so a
 * new kind or payload touches all of these places.
 */
#include "Models/LocalizedMessage.h"

#include "Models/L10n.h"
#include "Models/SystemErrorText.h"

#include <QHashFunctions>

namespace {

using Kind = LocalizedMessage::Kind;

bool textsEqual(const QString &a, const QString &b)
{
    // Identical texts skip the normalization. It is needed when "é" is one code point (U+00E9) in
    // one text and "e" plus U+0301 in the other: the units differ, but both compose to U+00E9.
    if (a == b)
        return true;
    // Canonically equivalent texts (precomposed or decomposed accents) are the same text.
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Decides whether text() may hand out m_first. The listed kinds leave it unused or keep half of a
// pair in it. systemError counts as single because its m_second holds only the code. A new kind
// falls to the default, so one with a pair has to be listed here.
bool hasSingleText(Kind kind)
{
    switch (kind) {
    case Kind::key:
    case Kind::failure:
    case Kind::updaterCacheNamedApp:
    case Kind::platformDeviceSupportNamed:
    case Kind::appCacheNamed:
        return false;
    default:
        return true;
    }
}

// True where m_second takes part in equality and hashing. This is not the inverse of
// hasSingleText(): systemError satisfies both, so two errors with the same description but codes 2
// and 13 are different messages. A kind that fills m_second but is left out here would compare
// equal whatever its second text is.
bool hasPair(Kind kind)
{
    return kind == Kind::updaterCacheNamedApp || kind == Kind::platformDeviceSupportNamed || kind == Kind::appCacheNamed
        || kind == Kind::systemError;
}

// A message that already says the item failed and stayed: the failure prefix would repeat it.
bool statesItsOwnFailure(const LocalizedMessage &message)
{
    // Both forms resolve to the errorSafetyCheck text. l10nKey() is empty for the other kinds, and
    // an empty optional never equals a key, so they fall out without a separate test.
    return message.kind() == Kind::invalidPath || message.l10nKey() == L10nKey::errorSafetyCheck;
}

// The member name of each single-text case in the keyed form.
QString memberName(Kind kind)
{
    // These names are the stored format. toJson() writes them and Decoder looks for the same
    // spelling, so changing one here alone makes saved messages unreadable.
    switch (kind) {
    case Kind::unreadableDirectory: return QStringLiteral("unreadableDirectory");
    case Kind::invalidPath: return QStringLiteral("invalidPath");
    case Kind::candidateChanged: return QStringLiteral("candidateChanged");
    case Kind::candidateMissing: return QStringLiteral("candidateMissing");
    case Kind::taskFailed: return QStringLiteral("taskFailed");
    case Kind::unavailable: return QStringLiteral("unavailable");
    case Kind::updaterCacheNamed: return QStringLiteral("updaterCacheNamed");
    case Kind::bazelCacheNamed: return QStringLiteral("bazelCacheNamed");
    case Kind::deviceSupportNamed: return QStringLiteral("deviceSupportNamed");
    case Kind::simulatorDeviceNamed: return QStringLiteral("simulatorDeviceNamed");
    case Kind::iosBackupNamed: return QStringLiteral("iosBackupNamed");
    case Kind::raw: return QStringLiteral("raw");
    case Kind::unansweringShare: return QStringLiteral("unansweringShare");
    // For the kinds that toJson() writes in cases of their own. A new kind that ended up here
    // would be stored under an empty member name, which Decoder rejects as unsupported.
    default: return {};
    }
}

// Carries the state of one read. Nested failures are decoded by the same object, so an error deep
// inside also stops the outer levels. As decode() returns once m_failed is set, the error is
// written at most once, and a successful read leaves the caller's error untouched.
class Decoder
{
public:
    explicit Decoder(LocalizedMessage::DecodingError *error) : m_error(error) {}

    // The path names the members entered so far and is empty at the top. For {"failure":{"key":5}}
    // the outer call finds none of the earlier members, recurses with the path "failure", and the
    // number is reported at "failure.key". When an object has several known members, the one tried
    // first decides the kind.
    std::optional<LocalizedMessage> decode(const QJsonValue &value, const QString &path)
    {
        if (value.isString())
            return LocalizedMessage::raw(value.toString());
        if (!value.isObject())
            return fail(LocalizedMessage::DecodingError::Kind::typeMismatch, path,
                        QStringLiteral("Expected a localized message object or string"));
        const QJsonObject object = value.toObject();

        // Each reader: nullopt = absent or null; a wrong type records the error and sets m_failed.
        if (auto text = readText(object, QStringLiteral("key"), path)) {
            if (auto key = l10nKeyFromRawValue(*text))
                return LocalizedMessage::key(*key);
            // An unknown key ends the read; other members of the object are not tried as a
            // substitute.
            return fail(LocalizedMessage::DecodingError::Kind::dataCorrupted, join(path, QStringLiteral("key")),
                        QStringLiteral("Unknown localization key \"%1\"").arg(*text));
        }
        // Absent and wrong type both come back as nullopt, so the flag must be checked before the
        // next member is tried. Otherwise a later member could still produce a message after an
        // error was recorded.
        if (m_failed)
            return std::nullopt;
        // Accepted on reading only: the message becomes a raw text, and toJson() writes it back
        // under "raw".
        if (auto text = readText(object, QStringLiteral("skippedInUse"), path))
            return LocalizedMessage::raw(*text);
        if (m_failed)
            return std::nullopt;
        if (auto text = readText(object, QStringLiteral("unreadableDirectory"), path))
            return LocalizedMessage::unreadableDirectory(*text);
        if (m_failed)
            return std::nullopt;
        {
            // Taken as a plain value because readText() would reject an object. Going through
            // decode() also lets the nested message be a bare string.
            const QJsonValue nested = object.value(QStringLiteral("failure"));
            if (!nested.isUndefined() && !nested.isNull()) {
                auto inner = decode(nested, join(path, QStringLiteral("failure")));
                if (!inner)
                    return std::nullopt;
                return LocalizedMessage::failure(*inner);
            }
        }
        using Make = LocalizedMessage (*)(const QString &);
        // Kinds whose factory takes exactly one text, so a plain function pointer can build them.
        // Each name has to match the one in memberName().
        const std::pair<const char *, Make> singles[] = {
            {"invalidPath", &LocalizedMessage::invalidPath},
            {"candidateChanged", &LocalizedMessage::candidateChanged},
            {"candidateMissing", &LocalizedMessage::candidateMissing},
            {"taskFailed", &LocalizedMessage::taskFailed},
            {"unavailable", &LocalizedMessage::unavailable},
            {"updaterCacheNamed", &LocalizedMessage::updaterCacheNamed},
            {"bazelCacheNamed", &LocalizedMessage::bazelCacheNamed},
            {"deviceSupportNamed", &LocalizedMessage::deviceSupportNamed},
            {"unansweringShare", &LocalizedMessage::unansweringShare},
        };
        for (const auto &[member, make] : singles) {
            if (auto text = readText(object, QLatin1String(member), path))
                return make(*text);
            if (m_failed)
                return std::nullopt;
        }
        // A platform without a name is not an error by itself: the read goes on with the later
        // members. A name of the wrong type sets m_failed, which the check after this block
        // catches.
        if (auto platform = readText(object, QStringLiteral("platform"), path)) {
            if (auto name = readText(object, QStringLiteral("name"), path))
                return LocalizedMessage::platformDeviceSupportNamed(*platform, *name);
        }
        if (m_failed)
            return std::nullopt;
        if (auto text = readText(object, QStringLiteral("simulatorDeviceNamed"), path))
            return LocalizedMessage::simulatorDeviceNamed(*text);
        if (m_failed)
            return std::nullopt;
        if (auto zhName = readText(object, QStringLiteral("zhName"), path)) {
            if (auto enName = readText(object, QStringLiteral("enName"), path)) {
                // Both application-named kinds store the same pair, and only this marker tells
                // them apart. true gives updaterCacheNamedApp; false, null or no marker gives
                // appCacheNamed, for which toJson() writes no marker.
                const QJsonValue marker = object.value(QStringLiteral("updaterCacheNamedApp"));
                if (!marker.isUndefined() && !marker.isNull() && !marker.isBool())
                    return fail(LocalizedMessage::DecodingError::Kind::typeMismatch,
                                join(path, QStringLiteral("updaterCacheNamedApp")), QStringLiteral("Expected a Boolean"));
                if (marker.isBool() && marker.toBool())
                    return LocalizedMessage::updaterCacheNamedApp(*zhName, *enName);
                return LocalizedMessage::appCacheNamed(*zhName, *enName);
            }
        }
        if (m_failed)
            return std::nullopt;
        if (auto text = readText(object, QStringLiteral("iosBackupNamed"), path))
            return LocalizedMessage::iosBackupNamed(*text);
        if (m_failed)
            return std::nullopt;
        if (auto text = readText(object, QStringLiteral("systemError"), path)) {
            const QJsonValue code = object.value(QStringLiteral("code"));
            if (!code.isUndefined() && !code.isNull() && !code.isDouble())
                return fail(LocalizedMessage::DecodingError::Kind::typeMismatch, join(path, QStringLiteral("code")),
                            QStringLiteral("Expected a number"));
            // A missing or null code becomes 0, the default of toInt(). So does a number that is
            // not whole, such as 2.5.
            return LocalizedMessage::systemError(code.toInt(), *text);
        }
        if (m_failed)
            return std::nullopt;
        if (auto text = readText(object, QStringLiteral("raw"), path))
            return LocalizedMessage::raw(*text);
        if (m_failed)
            return std::nullopt;
        // Also the outcome for an empty object, or for one whose known members are all null.
        return fail(LocalizedMessage::DecodingError::Kind::dataCorrupted, path,
                    QStringLiteral("Unsupported localized message"));
    }

private:
    static QString join(const QString &path, const QString &member)
    {
        return path.isEmpty() ? member : path + u'.' + member;
    }

    // An empty string counts as present and is returned as a value; only a missing or null member
    // is absent. Callers must look at m_failed after a nullopt to learn which case they have.
    std::optional<QString> readText(const QJsonObject &object, const QString &member, const QString &path)
    {
        const QJsonValue value = object.value(member);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString()) {
            fail(LocalizedMessage::DecodingError::Kind::typeMismatch, join(path, member), QStringLiteral("Expected a string"));
            return std::nullopt;
        }
        return value.toString();
    }

    // Returns nullopt_t so that decode() can record an error and leave in one statement. The flag
    // is set even when the caller passed no error object, because the control flow depends on it.
    std::nullopt_t fail(LocalizedMessage::DecodingError::Kind kind, const QString &path, const QString &description)
    {
        m_failed = true;
        if (m_error)
            *m_error = LocalizedMessage::DecodingError{kind, path, description};
        return std::nullopt;
    }

    LocalizedMessage::DecodingError *m_error;
    bool m_failed = false;
};

} // namespace

LocalizedMessage::LocalizedMessage() = default;

// Has to stay non-explicit: the factories return a braced list such as {Kind::raw, text}, which
// converts through this constructor.
LocalizedMessage::LocalizedMessage(Kind kind, const QString &first, const QString &second)
    : m_kind(kind), m_first(first), m_second(second)
{
}

LocalizedMessage LocalizedMessage::key(L10nKey key)
{
    LocalizedMessage m;
    m.m_kind = Kind::key;
    m.m_key = key;
    return m;
}

LocalizedMessage LocalizedMessage::failure(const LocalizedMessage &nested)
{
    LocalizedMessage m;
    m.m_kind = Kind::failure;
    // The nested message is copied once into a const object. Copies of the outer message then
    // share it, and none of them can change it for the others.
    m.m_nested = std::make_shared<const LocalizedMessage>(nested);
    return m;
}

LocalizedMessage LocalizedMessage::unreadableDirectory(const QString &path) { return {Kind::unreadableDirectory, path}; }
LocalizedMessage LocalizedMessage::invalidPath(const QString &path) { return {Kind::invalidPath, path}; }
LocalizedMessage LocalizedMessage::candidateChanged(const QString &path) { return {Kind::candidateChanged, path}; }
LocalizedMessage LocalizedMessage::candidateMissing(const QString &path) { return {Kind::candidateMissing, path}; }
LocalizedMessage LocalizedMessage::taskFailed(const QString &detail) { return {Kind::taskFailed, detail}; }
LocalizedMessage LocalizedMessage::unavailable(const QString &detail) { return {Kind::unavailable, detail}; }
LocalizedMessage LocalizedMessage::updaterCacheNamed(const QString &name) { return {Kind::updaterCacheNamed, name}; }
LocalizedMessage LocalizedMessage::updaterCacheNamedApp(const QString &zhName, const QString &enName) { return {Kind::updaterCacheNamedApp, zhName, enName}; }
LocalizedMessage LocalizedMessage::bazelCacheNamed(const QString &name) { return {Kind::bazelCacheNamed, name}; }
LocalizedMessage LocalizedMessage::deviceSupportNamed(const QString &name) { return {Kind::deviceSupportNamed, name}; }
LocalizedMessage LocalizedMessage::platformDeviceSupportNamed(const QString &platform, const QString &name) { return {Kind::platformDeviceSupportNamed, platform, name}; }
LocalizedMessage LocalizedMessage::simulatorDeviceNamed(const QString &name) { return {Kind::simulatorDeviceNamed, name}; }
LocalizedMessage LocalizedMessage::appCacheNamed(const QString &zhName, const QString &enName) { return {Kind::appCacheNamed, zhName, enName}; }
LocalizedMessage LocalizedMessage::iosBackupNamed(const QString &name) { return {Kind::iosBackupNamed, name}; }
LocalizedMessage LocalizedMessage::raw(const QString &text) { return {Kind::raw, text}; }
LocalizedMessage LocalizedMessage::systemError(int code, const QString &description)
{
    // The code is kept as decimal text in m_second, so 13 becomes "13". Equality and hashing then
    // handle it like any other second text, and systemErrorCode() converts it back.
    return {Kind::systemError, description, QString::number(code)};
}
LocalizedMessage LocalizedMessage::unansweringShare(const QString &path) { return {Kind::unansweringShare, path}; }

int LocalizedMessage::systemErrorCode() const
{
    // Other kinds keep names in m_second, so without the kind check a name made of digits would
    // pass for an error code.
    return m_kind == Kind::systemError ? m_second.toInt() : 0;
}

std::optional<L10nKey> LocalizedMessage::l10nKey() const
{
    // m_key has a real key as its initial value, so for other kinds it must not leak out as if it
    // had been chosen.
    if (m_kind != Kind::key)
        return std::nullopt;
    return m_key;
}

QString LocalizedMessage::text() const
{
    return hasSingleText(m_kind) ? m_first : QString();
}

QString LocalizedMessage::zhName() const
{
    return m_kind == Kind::updaterCacheNamedApp || m_kind == Kind::appCacheNamed ? m_first : QString();
}

QString LocalizedMessage::enName() const
{
    return m_kind == Kind::updaterCacheNamedApp || m_kind == Kind::appCacheNamed ? m_second : QString();
}

QString LocalizedMessage::platform() const
{
    return m_kind == Kind::platformDeviceSupportNamed ? m_first : QString();
}

QString LocalizedMessage::name() const
{
    return m_kind == Kind::platformDeviceSupportNamed ? m_second : QString();
}

// With a Chinese locale "Tool2" becomes "Tool2 ", while a name ending in a Chinese character or a
// bracket stays as it is. Only resolve() applies this, so stored and compared names have no added
// space.
QString LocalizedMessage::nameWithChineseBoundarySpace(const QString &name, const AppLocale &locale)
{
    // The empty test also protects name.back(), which requires at least one character.
    if (!locale.isChinese() || name.isEmpty())
        return name;
    // A trailing surrogate is never ASCII, so checking the last UTF-16 unit is enough.
    const char16_t last = name.back().unicode();
    const bool asciiAlnum = (last >= u'A' && last <= u'Z') || (last >= u'a' && last <= u'z') || (last >= u'0' && last <= u'9');
    return asciiAlnum ? name + u' ' : name;
}

// Looks the text up anew on each call and keeps nothing, so the same message can be shown in
// another locale without being rebuilt.
QString LocalizedMessage::resolve(const AppLocale &locale) const
{
    // Used only by the two application-named kinds, where m_first is the Chinese name and m_second
    // the English one. Every locale that is not Chinese gets the English name.
    const QString chosenName = locale.isChinese() ? m_first : m_second;
    switch (m_kind) {
    case Kind::key:
        return L10n::resolve(m_key, locale);
    case Kind::unreadableDirectory:
        return L10n::resolve(L10nKey::diagnosticUnreadable, locale) + u' ' + m_first;
    case Kind::failure: {
        // A failure of a failure, or a text that already says so, is shown once.
        const LocalizedMessage *inner = m_nested.get();
        // Walks down to the first message that is not a failure. failure(failure(taskFailed("x")))
        // therefore resolves as taskFailed("x") with a single prefix.
        while (inner && inner->kind() == Kind::failure)
            inner = inner->nested();
        const QString text = inner ? inner->resolve(locale) : QString();
        if (inner && statesItsOwnFailure(*inner))
            return text;
        // Formatting with an empty argument yields the fixed part of the template in this locale,
        // which is then compared with the start of the text.
        const QString prefix = L10n::format(L10nKey::viewFailureMessage, locale, {QString()});
        // An empty prefix must be excluded: every text starts with an empty string, so the failure
        // wording would be dropped each time. Trimming lets the match succeed when the text lacks
        // the blank that ends the prefix.
        if (!prefix.trimmed().isEmpty() && text.startsWith(prefix.trimmed()))
            return text;
        return L10n::format(L10nKey::viewFailureMessage, locale, {text});
    }
    // The path takes part in comparison and storage but is not shown.
    case Kind::invalidPath:
        return L10n::resolve(L10nKey::errorSafetyCheck, locale);
    case Kind::candidateChanged:
        return L10n::resolve(L10nKey::cleanupCandidateChanged, locale);
    case Kind::candidateMissing:
        return L10n::resolve(L10nKey::cleanupCandidateMissing, locale);
    case Kind::taskFailed:
        return L10n::resolve(L10nKey::errorTaskFailed, locale) + QStringLiteral(": ") + m_first;
    case Kind::unavailable:
        return L10n::resolve(L10nKey::errorFeatureUnavailable, locale) + QStringLiteral(": ") + m_first;
    case Kind::updaterCacheNamed:
        return L10n::format(L10nKey::sourceUpdaterCacheNamed, locale, {nameWithChineseBoundarySpace(m_first, locale)});
    case Kind::updaterCacheNamedApp:
        return L10n::format(L10nKey::sourceUpdaterCacheNamed, locale, {nameWithChineseBoundarySpace(chosenName, locale)});
    case Kind::bazelCacheNamed:
        return L10n::format(L10nKey::sourceBazelCacheNamed, locale, {m_first});
    case Kind::deviceSupportNamed:
        return L10n::format(L10nKey::sourceDeviceSupportNamed, locale, {m_first});
    case Kind::platformDeviceSupportNamed:
        return L10n::format(L10nKey::sourcePlatformDeviceSupportNamed, locale, {m_first, m_second});
    case Kind::simulatorDeviceNamed:
        return L10n::format(L10nKey::sourceCoreSimulatorNamed, locale, {m_first});
    case Kind::appCacheNamed:
        return L10n::format(L10nKey::sourceAppCacheNamed, locale, {nameWithChineseBoundarySpace(chosenName, locale)});
    case Kind::iosBackupNamed:
        return L10n::format(L10nKey::sourceIOSBackupNamed, locale, {m_first});
    case Kind::raw:
        return m_first;
    case Kind::systemError:
        // The translation goes by the description alone; the code is stored and compared but not
        // shown.
        return SystemErrorText::translated(m_first, locale);
    case Kind::unansweringShare:
        return L10n::format(L10nKey::diagnosticUnansweringShare, locale, {m_first});
    }
    // The switch names every kind and has no default, so a compiler can warn about a missing one.
    // This return serves only a value outside the enumeration.
    return m_first;
}

QJsonObject LocalizedMessage::toJson() const
{
    QJsonObject object;
    switch (m_kind) {
    case Kind::key:
        object.insert(QStringLiteral("key"), rawValue(m_key));
        break;
    case Kind::failure:
        // failure() always sets the pointer, but a moved-from failure keeps its kind and loses it.
        // Writing a default message in its place keeps the stored object readable.
        object.insert(QStringLiteral("failure"), m_nested ? m_nested->toJson() : LocalizedMessage().toJson());
        break;
    case Kind::updaterCacheNamedApp:
        object.insert(QStringLiteral("updaterCacheNamedApp"), true);
        object.insert(QStringLiteral("zhName"), m_first);
        object.insert(QStringLiteral("enName"), m_second);
        break;
    case Kind::appCacheNamed:
        object.insert(QStringLiteral("zhName"), m_first);
        object.insert(QStringLiteral("enName"), m_second);
        break;
    case Kind::platformDeviceSupportNamed:
        object.insert(QStringLiteral("platform"), m_first);
        object.insert(QStringLiteral("name"), m_second);
        break;
    case Kind::systemError:
        object.insert(QStringLiteral("systemError"), m_first);
        object.insert(QStringLiteral("code"), m_second.toInt());
        break;
    default:
        // Only kinds whose whole payload is m_first may come here, since m_second is not written.
        object.insert(memberName(m_kind), m_first);
        break;
    }
    return object;
}

std::optional<LocalizedMessage> LocalizedMessage::fromJson(const QJsonValue &value, DecodingError *error)
{
    // Each call gets a fresh Decoder, so no failure flag carries over from an earlier read.
    return Decoder(error).decode(value, QString());
}

bool operator==(const LocalizedMessage &a, const LocalizedMessage &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case Kind::key:
        return a.m_key == b.m_key;
    case Kind::failure:
        // With at least one pointer null, the messages are equal only if both are. This must come
        // before the dereference below.
        if (!a.m_nested || !b.m_nested)
            return a.m_nested == b.m_nested;
        return *a.m_nested == *b.m_nested;
    default:
        // m_second is compared only for kinds that use it, which matches what qHash() feeds in.
        return textsEqual(a.m_first, b.m_first) && (!hasPair(a.m_kind) || textsEqual(a.m_second, b.m_second));
    }
}

// Has to follow operator==: whatever is ignored there must not enter the hash, or equal messages
// would land in different buckets.
size_t qHash(const LocalizedMessage &message, size_t seed) noexcept
{
    // The combiner depends on order, so the two texts of a pair are not interchangeable.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, static_cast<int>(message.m_kind));
    switch (message.m_kind) {
    case Kind::key:
        return combine(seed, rawValue(message.m_key));
    case Kind::failure:
        // The nested hash starts from the seed that already includes the failure kind, so the
        // wrapping itself contributes to the result.
        return message.m_nested ? qHash(*message.m_nested, seed) : seed;
    default:
        // Hash the composed form so that canonically equivalent texts hash alike.
        seed = combine(seed, message.m_first.normalized(QString::NormalizationForm_C));
        if (hasPair(message.m_kind))
            seed = combine(seed, message.m_second.normalized(QString::NormalizationForm_C));
        return seed;
    }
}
