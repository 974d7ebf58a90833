// The update feed as the update check decodes and judges it: the body of the answer.
#include "FuzzSupport.h"

#include "Services/Update/ReleaseVersion.h"
#include "Services/Update/UpdateCheckService.h"

// Decodes the body on its own, then has a service for each of two architectures judge the same
// bytes. The two views must agree: a release may be offered only from a body that also decodes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = FuzzSupport::bytes(data, size);
    const auto manifest = UpdateCheckService::Manifest::decode(body);
    if (manifest && manifest->assets) {
        for (const auto &[name, asset] : *manifest->assets)
            FUZZ_CHECK(asset.url.isValid() && !asset.url.isEmpty());
    }
    // Offers are measured against the fixed version 1.2.3, so a feed naming 1.2.3 itself must
    // yield no release.
    for (const auto architecture : {UpdateCheckService::HostArchitecture::arm64, UpdateCheckService::HostArchitecture::x86_64}) {
        const UpdateCheckService service(QStringLiteral("1.2.3"), std::nullopt, architecture, {});
        const UpdateCheckService::Outcome outcome = service.evaluate(body);
        FUZZ_CHECK(outcome.release.has_value() == (outcome.kind == UpdateCheckService::Outcome::Kind::available));
        if (!outcome.release)
            continue;
        FUZZ_CHECK(manifest.has_value());
        // Only a newer release is offered, and only a secure download.
        const auto offered = ReleaseVersion::parse(outcome.release->version);
        // The offered version is the left operand, so descending means it is the greater, as 1.2.4
        // is over 1.2.3.
        FUZZ_CHECK(offered && offered->compare(*ReleaseVersion::parse(service.currentVersion())) == ReleaseVersion::Ordering::descending);
        FUZZ_CHECK(outcome.release->pageURL.scheme() == u"https");
        // A release may come without a download, but its page must be https either way.
        if (outcome.release->downloadURL)
            FUZZ_CHECK(outcome.release->downloadURL->scheme() == u"https" && !outcome.release->downloadURL->host().isEmpty());
    }
    return 0;
}
