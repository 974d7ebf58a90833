// The helper's answer to a volume's inventory, and the request it reads. Fields: the request's
// text, the answer's lines, and texts (one a line) for an item the helper could write.
#include "FuzzSupport.h"

#include <QList>

#include <algorithm>
#include <cstring>

#include "Models/FileURL.h"
#include "Services/Leftovers/ApplicationVolumeInventoryAnswer.h"

namespace {

using namespace ApplicationVolumeInventory;

bool sameRequest(const Request &a, const Request &b)
{
    return a.homeDirectory == b.homeDirectory && a.applicationRoots == b.applicationRoots && a.trashRoots == b.trashRoots
        && a.bundles == b.bundles;
}

bool sameItem(const Item &a, const Item &b)
{
    return a.source == b.source && a.path == b.path && a.state == b.state && a.contentsMissing == b.contentsMissing
        && a.identity == b.identity && a.issues == b.issues;
}

// The item read back from the line the helper writes for it.
std::optional<Item> readBack(const Request &request, const Item &item)
{
    AnswerReader reader(request);
    reader.read(itemLine(item));
    if (reader.isMalformed() || reader.result().items.size() != 1)
        return std::nullopt;
    return reader.result().items.front();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<QByteArray> parts = FuzzSupport::fields(FuzzSupport::bytes(data, size), 3);

    Request fixed;
    fixed.homeDirectory = "/home/u";
    fixed.applicationRoots = {"/v/Applications"};
    fixed.trashRoots = {"/v/.Trash-1000/files"};
    fixed.bundles = {"/v/b.app"};
    Request request = fixed;
    if (const std::optional<Request> parsed = parseRequest(std::string_view(parts[0].constData(), size_t(parts[0].size())))) {
        FUZZ_CHECK(!parsed->homeDirectory.empty());
        const std::optional<Request> again = parseRequest(requestText(*parsed));
        FUZZ_CHECK(again && sameRequest(*again, *parsed));
        request = *parsed;
    }

    AnswerReader reader(request);
    bool malformed = false;
    std::size_t items = 0;
    for (const QByteArray &line : parts[1].split('\n')) {
        reader.read(std::string_view(line.constData(), size_t(line.size())));
        FUZZ_CHECK(!malformed || (reader.isMalformed() && reader.result().items.size() == items));
        malformed = reader.isMalformed();
        items = reader.result().items.size();
    }
    std::vector<std::string> places;
    for (const std::vector<std::string> *paths : {&request.applicationRoots, &request.trashRoots, &request.bundles}) {
        for (const std::string &path : *paths)
            places.push_back(Paths::standardize(path));
    }
    for (const Item &item : reader.result().items) {
        // Taken only as the helper writes it: a plain path at or below what was asked.
        FUZZ_CHECK(item.path.find('\0') == std::string::npos && Paths::standardize(item.path) == item.path);
        FUZZ_CHECK(std::any_of(places.begin(), places.end(), [&](const std::string &place) { return Paths::isEqualOrUnder(item.path, place); }));
        FUZZ_CHECK((item.state == Item::State::identified) == item.identity.has_value());
        FUZZ_CHECK(!item.identity || !item.identity->rootBundleIdentifier.isEmpty());
        // What was accepted is written back the same way.
        const std::optional<Item> again = readBack(request, item);
        FUZZ_CHECK(again && sameItem(*again, item));
    }

    // Whatever texts the helper read, of any length or number, come back as they were.
    const QList<QByteArray> lines = parts[2].split('\n');
    // Every other text as raw UTF-16, lone surrogates and all, as a ".strings" table may give.
    const auto text = [&](qsizetype i) {
        const QByteArray line = lines.value(i);
        if (i % 2 == 0)
            return QString::fromUtf8(line);
        QString units(line.size() / 2, Qt::Uninitialized);
        std::memcpy(units.data(), line.constData(), size_t(units.size()) * 2);
        return units;
    };
    Item item;
    item.source = Item::Source::given;
    item.path = "/v/b.app";
    item.state = Item::State::identified;
    ApplicationIdentity identity;
    identity.rootBundleIdentifier = text(0).isEmpty() ? QStringLiteral("com.example.a") : text(0);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        switch (i % 5) {
        case 0: identity.bundleIdentifiers.insert(text(i)); break;
        case 1: identity.displayNames.insert(text(i)); break;
        case 2: identity.applicationGroups.insert(text(i)); break;
        case 3: identity.applicationIdentifiers.insert(text(i)); break;
        default: item.issues.push_back({ApplicationPresenceCoverageIssue::Scope(i % 7), text(i)}); break;
        }
    }
    if (lines.size() % 2 == 0)
        identity.teamIdentifier = text(lines.size() - 1);
    item.identity = identity;
    const std::optional<Item> written = readBack(fixed, item);
    FUZZ_CHECK(written && sameItem(*written, item));
    return 0;
}
