/*
 * Checks how the cleanup models are written to JSON and read back: candidates, their protection
 * rules, per-item results, summaries, history entries, provider statuses and UUID text. Builder
 * functions make sample objects, and roundTrip sends a value through compact JSON text and back,
 * so that equality with the original shows nothing was lost. Other tests change one part of a
 * valid object and expect decoding to refuse it. The tests share no state: each builds its own
 * objects, and table-driven ones take their rows from a matching _data slot.
 */
#include "Models/CleanupCandidate.h"
#include "Models/CleanupHistoryEntry.h"
#include "Models/CleanupProviderStatus.h"
#include "Models/CleanupSummary.h"
#include "Models/JsonCoding.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

namespace {

// Turns an inline literal into an object for comparison or insertion. The literal must hold a JSON
// object at its root; an array or malformed text trips the assertion.
QJsonObject parse(const char *json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json));
    Q_ASSERT(doc.isObject());
    return doc.object();
}

// A candidate with every optional field present, its URL naming a file whose name is not UTF-8.
CleanupCandidate fullCandidate()
{
    // The same first target also supplies the candidate's own url and fileIdentity below, while
    // the candidate's sizes and dates differ from the target's. A decoder that mixed up the two
    // levels would therefore fail the equality check.
    CleanupTarget first;
    // The raw bytes E9, FF and FE do not form valid UTF-8, so the path would be damaged by any
    // detour through QString. The literal "%20" in the name also checks that a percent sign
    // already there is not taken for an escape.
    first.url = FileURL::fromPath(std::string("/home/u/Caf\xe9/\xff\xfe name%20.bin"));
    first.fileIdentity = FileIdentity{QStringLiteral("66306:1234:1700000000.5")};
    // The value is 2^53 + 1. A double would round it to 9007199254740992, so the size survives
    // only if it is handled as an integer all the way through the text.
    first.byteSize = 9007199254740993; // not representable as a double
    first.logicalByteSize = 12;
    first.modifiedAt = 725846400.123456789;
    first.protectionReason = LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse);
    first.buildOutputMatchPath = "/home/u/proj/build";
    CleanupTarget second;
    // This target sets nothing but its URL, so one list covers both a fully populated target and
    // one whose optional fields are absent.
    second.url = FileURL::fromPath("/home/u/other");

    CleanupCandidate c({.url = first.url,
                        .fileIdentity = first.fileIdentity,
                        .provider = CleanupProvider::applications,
                        .category = CleanupCategory::analysis,
                        .displayName = QStringLiteral("Café — 旧应用"),
                        .byteSize = 4096,
                        .logicalByteSize = 4000,
                        .modifiedAt = 1.5,
                        .addedAt = -3.25,
                        .risk = RiskLevel::protected_,
                        .source = LocalizedMessage::appCacheNamed(QStringLiteral("应用"), QStringLiteral("App")),
                        .spaceAnalysisKind = SpaceAnalysisCandidateKind::applicationBundle,
                        .applicationResidueEvidence = ApplicationResidueCandidateEvidence{QStringLiteral("Old App"), QStringLiteral("history"), 100.0,
                                                                                          ApplicationDataDisposition::configuration,
                                                                                          ApplicationOwnershipConfidence::medium, true},
                        .configurationSelectedByUser = false,
                        .targets = std::vector<CleanupTarget>{first, second},
                        .displayNameMessage = LocalizedMessage::failure(LocalizedMessage::key(L10nKey::viewFailed)),
                        .protectionReason = LocalizedMessage::raw(QStringLiteral("why")),
                        .cacheActivityProtection = CacheActivityProtection{CacheActivityProtection::Rule::application(QStringLiteral("com.example.app")),
                                                                           RiskLevel::safe},
                        .isReviewVisible = false,
                        .isSelected = true,
                        .outcome = CandidateOutcome::partiallyCompleted,
                        .outcomeMessage = LocalizedMessage::taskFailed(QStringLiteral("disk"))});
    return c;
}

// Sets just a display name and a source, leaving the rest at defaults. It shows which keys are
// written even when nobody assigned them, and what is left out.
CleanupCandidate minimalCandidate()
{
    return CleanupCandidate({.displayName = QStringLiteral("min"), .source = LocalizedMessage::key(L10nKey::viewDone)});
}

// Builds a result that differs between calls in its random id, so a round trip has to be compared
// with the same object and not with a second call's result.
CandidateResult result(CandidateOutcome outcome)
{
    CandidateResult r;
    r.id = QUuid::createUuid();
    r.category = CleanupCategory::developer;
    r.displayName = QStringLiteral("node_modules");
    r.path = QStringLiteral("/home/u/p/node_modules");
    r.outcome = outcome;
    r.message = LocalizedMessage::key(L10nKey::outcomeMovedToTrash);
    r.finishedAt = 700000000.25;
    return r;
}

// Works for any type with a toJson method and a static fromJson that takes an object and an error
// pointer. A refused decode comes back as an empty optional after its reason is logged, so the
// calling test still has to check for it or compare against a filled optional.
template<class T>
std::optional<T> roundTrip(const T &value)
{
    // Through text, as the history file goes.
    const QByteArray text = QJsonDocument(value.toJson()).toJson(QJsonDocument::Compact);
    QString error;
    const std::optional<T> decoded = T::fromJson(QJsonDocument::fromJson(text).object(), &error);
    if (!decoded)
        qWarning() << "decode failed:" << error;
    return decoded;
}

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which fill the table for
// the slot of the same name; that slot then runs once per row.
class TestCleanupCoding : public QObject
{
    Q_OBJECT

private slots:
    void fullCandidateRoundTripsUnchanged()
    {
        // Kept in one variable because the comparison needs the very object that was encoded,
        // including its id.
        const CleanupCandidate c = fullCandidate();
        const std::optional<CleanupCandidate> decoded = roundTrip(c);
        QVERIFY(decoded);
        const CleanupCandidate &back = *decoded;
        // The path, the large size and the fractional date are compared on their own before the
        // whole object, since QCOMPARE can print differing values where the final equality only
        // reports that something is unequal.
        QCOMPARE(back.url->path(), c.url->path());
        QCOMPARE(back.targets.front().byteSize, c.targets.front().byteSize);
        QCOMPARE(back.targets.front().modifiedAt, c.targets.front().modifiedAt);
        QVERIFY(back == c);
    }

    void keysAndValueForms()
    {
        const QJsonObject json = fullCandidate().toJson();
        // Pins the stored id to upper case with hyphens and no braces, unlike QUuid's default
        // text, which is lower case in braces.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(json.value(u"id").toString())
                    .hasMatch());
        // Each byte outside plain ASCII is escaped singly, so E9 becomes %E9. The space becomes
        // %20, while the name's own "%20" becomes %2520 because its percent sign is escaped as
        // %25; decoding once gives back the original bytes.
        QCOMPARE(json.value(u"url").toString(), QStringLiteral("file:///home/u/Caf%E9/%FF%FE%20name%2520.bin"));
        QCOMPARE(json.value(u"risk").toString(), QStringLiteral("protected"));
        // Confidence is stored as a number, with medium as 1, whereas risk above is stored as
        // text. Renumbering the levels would change the meaning of saved files.
        QCOMPARE(json.value(u"applicationResidueEvidence").toObject().value(u"confidence"), QJsonValue(1));
        // The rule is an object whose single key names the case, with the case's value nested
        // under "_0".
        QCOMPARE(json.value(u"cacheActivityProtection").toObject().value(u"rule").toObject(),
                 parse(R"({"application":{"_0":"com.example.app"}})"));
        QCOMPARE(json.value(u"fileIdentity").toObject(), parse(R"({"value":"66306:1234:1700000000.5"})"));

        const QJsonObject minimal = minimalCandidate().toJson();
        QStringList keys = minimal.keys();
        keys.sort();
        // The full key list is compared, so an unset optional must be left out rather than written
        // as null, and targets is written even when empty. Adding a key that is always written
        // breaks this check.
        QCOMPARE(keys, QStringList({u"category"_qs, u"displayName"_qs, u"id"_qs, u"isReviewVisible"_qs, u"isSelected"_qs, u"provider"_qs,
                                    u"removalMode"_qs, u"risk"_qs, u"source"_qs, u"targets"_qs}));
        QCOMPARE(roundTrip(minimalCandidate())->targets, std::vector<CleanupTarget>{});
    }

    // Each row replaces or removes one key of an otherwise valid candidate, so a refusal can be
    // put down to that key alone.
    void candidateDecodingFailures_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: remove the key
        QTest::newRow("no isSelected") << u"isSelected"_qs << QJsonValue(QJsonValue::Undefined);
        // Null counts as a failure for this required flag, though it is accepted for the optional
        // outcomeMessage in candidateLenientForms.
        QTest::newRow("null isSelected") << u"isSelected"_qs << QJsonValue(QJsonValue::Null);
        QTest::newRow("no id") << u"id"_qs << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("no targets") << u"targets"_qs << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("no source") << u"source"_qs << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("unknown risk") << u"risk"_qs << QJsonValue(u"dangerous"_qs);
        QTest::newRow("unknown removal mode") << u"removalMode"_qs << QJsonValue(u"delete"_qs);
        QTest::newRow("unknown outcome") << u"outcome"_qs << QJsonValue(u"vanished"_qs);
        QTest::newRow("fractional size") << u"byteSize"_qs << QJsonValue(1.5);
        // 1e30 is a whole number but far above the 64-bit signed limit of about 9.2e18, so a check
        // for fractions alone would let it through.
        QTest::newRow("huge size") << u"byteSize"_qs << QJsonValue(1e30);
        QTest::newRow("size as text") << u"byteSize"_qs << QJsonValue(u"12"_qs);
        QTest::newRow("Boolean as text") << u"isSelected"_qs << QJsonValue(u"true"_qs);
        QTest::newRow("Boolean as number") << u"isReviewVisible"_qs << QJsonValue(1);
        QTest::newRow("date as text") << u"modifiedAt"_qs << QJsonValue(u"2024-01-01"_qs);
        QTest::newRow("braced UUID") << u"id"_qs << QJsonValue(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"_qs);
        QTest::newRow("short UUID") << u"id"_qs << QJsonValue(u"6F9619FF-8B86-D011-B42D-00C04FC964F"_qs);
        // Has 32 digits plus four extra ones, 36 characters in all, the same length as the
        // hyphenated form. A length check alone would not catch it.
        QTest::newRow("UUID without hyphens") << u"id"_qs << QJsonValue(u"6F9619FF8B86D011B42D00C04FC964FF0000"_qs);
        QTest::newRow("relative URL") << u"url"_qs << QJsonValue(u"home/u/x"_qs);
        QTest::newRow("web URL") << u"url"_qs << QJsonValue(u"https://example.com/x"_qs);
        // One target with nothing but a size makes the whole candidate fail; it is not dropped
        // from the list.
        QTest::newRow("bad target") << u"targets"_qs << QJsonValue(QJsonArray{QJsonObject{{u"byteSize"_qs, 1}}});
        // This evidence object and the next two differ only in confidence and disposition: a
        // number outside the known levels, a number given as text, and an unknown name.
        QTest::newRow("confidence out of range") << u"applicationResidueEvidence"_qs
                                                 << QJsonValue(parse(R"({"ownerDisplayName":"a","evidenceSummary":"b","disposition":"regenerable","confidence":3,"isColdStart":false})"));
        QTest::newRow("confidence as text") << u"applicationResidueEvidence"_qs
                                            << QJsonValue(parse(R"({"ownerDisplayName":"a","evidenceSummary":"b","disposition":"regenerable","confidence":"1","isColdStart":false})"));
        QTest::newRow("unknown disposition") << u"applicationResidueEvidence"_qs
                                             << QJsonValue(parse(R"({"ownerDisplayName":"a","evidenceSummary":"b","disposition":"photos","confidence":1,"isColdStart":false})"));
        QTest::newRow("bad message") << u"outcomeMessage"_qs << QJsonValue(parse(R"({"key":"no.such.key"})"));
    }
    void candidateDecodingFailures()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        // Built afresh for every row, so a change made for one row cannot leak into the next.
        QJsonObject json = fullCandidate().toJson();
        if (value.isUndefined())
            json.remove(key);
        else
            json.insert(key, value);
        QString error;
        QVERIFY(!CleanupCandidate::fromJson(json, &error));
        QVERIFY2(!error.isEmpty(), "a failure names its reason");
    }

    void candidateLenientForms()
    {
        // Gathers the variations a decoder must accept: a missing optional, a null optional, an
        // unknown key, a lower-case id and a whole number given as a double.
        QJsonObject json = fullCandidate().toJson();
        json.remove(u"outcome"_qs);
        json.insert(u"outcomeMessage"_qs, QJsonValue::Null);
        json.insert(u"someFutureKey"_qs, QJsonObject{{u"x"_qs, 1}});
        json.insert(u"id"_qs, json.value(u"id"_qs).toString().toLower());
        // Accepted because the double has no fractional part; the "fractional size" row shows that
        // 1.5 is refused.
        json.insert(u"byteSize"_qs, 4096.0);
        const std::optional<CleanupCandidate> c = CleanupCandidate::fromJson(json);
        QVERIFY(c);
        QVERIFY(!c->outcome);
        QVERIFY(!c->outcomeMessage);
        QCOMPARE(JsonCoding::uuidString(c->id), json.value(u"id"_qs).toString().toUpper());
        QCOMPARE(c->byteSize, std::optional<std::int64_t>(4096));
        // Decoding never derives targets: the stored list stands.
        json.insert(u"targets"_qs, QJsonArray{});
        // The url key is still present here, so the empty result shows that it was not used to
        // fill in a target.
        const std::optional<CleanupCandidate> withoutTargets = CleanupCandidate::fromJson(json);
        QVERIFY(withoutTargets);
        QVERIFY(withoutTargets->targets.empty());
    }

    // An empty error column means the message is not checked, only that decoding fails.
    void ruleDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("isNpx");
        QTest::addColumn<QString>("error");
        const QString keys = u"Invalid number of keys found, expected one."_qs;
        QTest::newRow("npx") << QByteArray(R"({"npx":{}})") << true << true << QString();
        QTest::newRow("application") << QByteArray(R"({"application":{"_0":"com.a"}})") << true << false << QString();
        // Only known case names are counted: "later" is ignored, leaving one. In the "only
        // unknown" row the count is zero, which gives the same message as an empty object.
        QTest::newRow("unknown key beside npx") << QByteArray(R"({"npx":{},"later":1})") << true << true << QString();
        QTest::newRow("both cases") << QByteArray(R"({"npx":{},"application":{"_0":"com.a"}})") << false << false << keys;
        QTest::newRow("no case") << QByteArray(R"({})") << false << false << keys;
        QTest::newRow("only unknown") << QByteArray(R"({"browser":{}})") << false << false << keys;
        QTest::newRow("application without payload") << QByteArray(R"({"application":{}})") << false << false << QString();
        QTest::newRow("application payload not text") << QByteArray(R"({"application":{"_0":5}})") << false << false << QString();
        QTest::newRow("npx not an object") << QByteArray(R"({"npx":true})") << false << false << QString();
    }
    void ruleDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(bool, isNpx);
        QFETCH(QString, error);
        QString message;
        const auto rule = CacheActivityProtection::Rule::fromJson(QJsonDocument::fromJson(json).object(), &message);
        QCOMPARE(rule.has_value(), ok);
        if (ok) {
            QCOMPARE(rule->kind() == CacheActivityProtection::Rule::Kind::npx, isNpx);
            QCOMPARE(roundTrip(*rule), rule);
        } else if (!error.isEmpty()) {
            QCOMPARE(message, error);
        }
        // Two rules of the same kind must still differ when their payloads differ; otherwise the
        // round-trip comparison above could miss a lost identifier.
        QVERIFY(CacheActivityProtection::Rule::application(u"a"_qs) != CacheActivityProtection::Rule::application(u"b"_qs));
    }

    void candidateResultOptionalKeys()
    {
        CandidateResult r = result(CandidateOutcome::movedToTrash);
        const QJsonObject json = r.toJson();
        QVERIFY(!json.contains(u"movedTargetURLs"));
        QVERIFY(!json.contains(u"byteSize"));
        QVERIFY(!json.contains(u"displayNameMessage"));
        // Unlike the three keys above, finishedAt is required, so a result without it is refused.
        QJsonObject noDate = json;
        noDate.remove(u"finishedAt"_qs);
        QVERIFY(!CandidateResult::fromJson(noDate));

        r.movedTargetURLs = std::vector<FileURL>{FileURL::fromPath(std::string("/h/p/\x80\x81/build")), FileURL::fromPath("/h/p/dist")};
        // A negative size has to pass through unchanged, neither refused nor clamped to zero.
        r.byteSize = -1;
        r.displayNameMessage = LocalizedMessage::key(L10nKey::viewCleaned);
        QCOMPARE(roundTrip(r), std::optional(r));
        // An empty list is distinct from an absent one: it must come back as a present, empty list
        // and not as an unset optional.
        r.movedTargetURLs = std::vector<FileURL>{};
        QCOMPARE(roundTrip(r)->movedTargetURLs, std::optional(std::vector<FileURL>{}));
    }

    void summaryPartiality_data()
    {
        QTest::addColumn<QList<int>>("outcomes");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("cancelled");
        QTest::addColumn<bool>("partial");
        using O = CandidateOutcome;
        QTest::newRow("empty") << QList<int>{} << 0 << 0 << false;
        QTest::newRow("all moved") << QList<int>{int(O::movedToTrash), int(O::removed), int(O::skipped)} << 0 << 0 << false;
        // Partial without any failure or cancellation counted: one partiallyCompleted result is
        // enough. In the row above, skipped does not make a run partial.
        QTest::newRow("one partially completed") << QList<int>{int(O::movedToTrash), int(O::partiallyCompleted)} << 0 << 0 << true;
        QTest::newRow("failures") << QList<int>{int(O::failed), int(O::failed), int(O::movedToTrash)} << 2 << 0 << true;
        QTest::newRow("cancelled") << QList<int>{int(O::cancelled)} << 0 << 1 << true;
    }
    void summaryPartiality()
    {
        QFETCH(QList<int>, outcomes);
        CleanupSummary s;
        // Outcomes travel through the table as ints and are cast back here, one result per entry.
        for (int o : outcomes)
            s.results.push_back(result(static_cast<CandidateOutcome>(o)));
        QTEST(int(s.failedCount()), "failed");
        QTEST(int(s.cancelledCount()), "cancelled");
        QTEST(s.isPartial(), "partial");
    }

    void summaryKeepsStoredCategoryCounts()
    {
        CleanupSummary s;
        s.startedAt = 10;
        s.finishedAt = 20.5;
        s.afterAvailableBytes = 123456789012;
        s.scannedCount = 3;
        s.selectedCount = 1;
        s.results = {result(CandidateOutcome::movedToTrash)};
        // The stored failure count of 7 deliberately disagrees with the results, which hold one
        // moved item and no failures. That makes it visible if decoding recomputed the category
        // figures instead of keeping them.
        s.categories = {CategorySummary{CleanupCategory::developer, 3, 1, 0, 0, 0, 7, 0, 99}};
        const std::optional<CleanupSummary> decoded = roundTrip(s);
        QVERIFY(decoded);
        const CleanupSummary &back = *decoded;
        QCOMPARE(back, s);
        QVERIFY(!back.beforeAvailableBytes);
        QCOMPARE(back.failedCount(), std::int64_t(0)); // counted from results
        QCOMPARE(back.categories.front().failedCount, std::int64_t(7)); // as stored

        // Removes one field from a nested category; the whole summary must then be refused rather
        // than the field defaulting to zero.
        QJsonObject json = s.toJson();
        QJsonObject category = json.value(u"categories").toArray().at(0).toObject();
        category.remove(u"affectedBytes"_qs);
        json.insert(u"categories"_qs, QJsonArray{category});
        QVERIFY(!CleanupSummary::fromJson(json));
    }

    void historyEntryRoundTrip()
    {
        CleanupHistoryEntry e;
        e.id = QUuid::createUuid();
        e.finishedAt = 20.5;
        // The repeated category must survive, so the list cannot be stored as a set.
        e.categories = {CleanupCategory::routine, CleanupCategory::routine, CleanupCategory::analysis};
        e.summary.finishedAt = 20.5;
        QCOMPARE(roundTrip(e), std::optional(e));
        QJsonObject json = e.toJson();
        // One unknown category name makes the whole entry fail instead of being skipped.
        json.insert(u"categories"_qs, QJsonArray{u"routine"_qs, u"future"_qs});
        QVERIFY(!CleanupHistoryEntry::fromJson(json));
    }

    void providerStatusRoundTrip()
    {
        CleanupProviderStatus s{CleanupProvider::projectArtifacts, CleanupProviderOutcome::partial, 4, std::nullopt,
                                LocalizedMessage::key(L10nKey::providerPartial)};
        QCOMPARE(roundTrip(s), std::optional(s));
        QVERIFY(!s.toJson().contains(u"candidateBytes"));
        // Zero bytes is a known amount and must stay apart from an unset one, which is left out of
        // the JSON altogether.
        s.candidateBytes = 0;
        QCOMPARE(roundTrip(s), std::optional(s));
        QJsonObject json = s.toJson();
        json.insert(u"outcome"_qs, u"done"_qs);
        QVERIFY(!CleanupProviderStatus::fromJson(json));
    }

    void uuidShape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("upper") << u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_qs << true;
        QTest::newRow("lower") << u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs << true;
        // The all-zero UUID is valid text, so success has to be read from the optional and not
        // from QUuid's isNull.
        QTest::newRow("nil") << u"00000000-0000-0000-0000-000000000000"_qs << true;
        QTest::newRow("braces") << u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"_qs << false;
        // Still 36 characters with four hyphens, but the first group has seven digits and the
        // second five, so the hyphen positions themselves must be checked.
        QTest::newRow("hyphen misplaced") << u"6F9619F-F8B86-D011-B42D-00C04FC964FF"_qs << false;
        QTest::newRow("not hex") << u"6F9619FG-8B86-D011-B42D-00C04FC964FF"_qs << false;
        QTest::newRow("empty") << QString() << false;
    }
    void uuidShape()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        const std::optional<QUuid> id = JsonCoding::uuidFromString(text);
        QCOMPARE(id.has_value(), ok);
        // Accepted text is written back in upper case whatever case it came in.
        if (ok)
            QCOMPARE(JsonCoding::uuidString(*id), text.toUpper());
    }
};

// Runs the tests with a core application and no GUI. The moc output is included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCleanupCoding)
#include "tst_CleanupCoding.moc"
