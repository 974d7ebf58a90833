#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// What the embedded code signature of an executable says. All fields absent or empty for an
// executable without a signature.
struct CodeSigningInformation
{
    std::optional<QString> identifier;
    std::optional<QString> teamIdentifier;
    QVariantMap entitlements;

    friend bool operator==(const CodeSigningInformation &, const CodeSigningInformation &) = default;
};

// Reads the signature of a Mach-O file (thin, or fat with 32- or 64-bit headers): the
// LC_CODE_SIGNATURE super-blob, the code directory's identifier and team, the XML
// entitlements. Every offset and length is checked against the bytes that exist; anything
// malformed gives no answer (an incomplete signature), never a guess.
namespace MachOSignatureReader {

// Fills `out` with `length` bytes at `offset`; false when they cannot be read.
using ByteSource = std::function<bool(uint64_t offset, uint32_t length, QByteArray &out)>;

std::optional<CodeSigningInformation> parse(const ByteSource &source, uint64_t size);
std::optional<CodeSigningInformation> parseBytes(const QByteArray &bytes);
// A regular file, opened without following a final link.
std::optional<CodeSigningInformation> readFile(const std::string &path);

} // namespace MachOSignatureReader

// The code-signing facts the presence service asks of a bundle. Tests replace it.
class CodeSigningReader
{
public:
    virtual ~CodeSigningReader() = default;
    // 0 when "Contents/_CodeSignature" exists inside the bundle, else the errno of its lstat.
    virtual int signatureFolderStatus(const std::string &bundlePath) const;
    // The signature of the bundle's main executable; absent when it cannot be read.
    virtual std::optional<CodeSigningInformation> signingInformation(const std::string &bundlePath) const;

    static std::shared_ptr<CodeSigningReader> defaultReader();
};
