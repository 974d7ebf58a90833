/*
 * Gives fuzz targets real files on disk, in a folder made when a path is first needed.
 */
#include "FuzzSupport.h"

#include <filesystem>
#include <fstream>

namespace FuzzSupport {

namespace {

struct ScratchFolder
{
    std::string path;
    ScratchFolder()
    {
        std::string base;
        if (const char *root = std::getenv("PURLEX_FIXTURE_ROOT"); root && *root)
            base = root;
        else
            base = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/root") + "/purlex-fixtures";
        std::filesystem::create_directories(base);
        path = base + "/fuzz-XXXXXX";
        // mkdtemp rewrites the six X's in place, so `path` then holds the real name.
        if (!::mkdtemp(path.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
    }
    ~ScratchFolder()
    {
        // With an error code, a failed removal cannot throw out of the destructor.
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

} // namespace

const std::string &scratchFolder()
{
    // Abort skips static destructors, so a failed FUZZ_CHECK leaves the folder behind.
    static const ScratchFolder folder;
    return folder.path;
}

std::string writeScratchFile(const std::string &name, const QByteArray &content)
{
    const std::string path = scratchFolder() + "/" + name;
    // `name` may hold subfolders, as in "Containers/com.example.app/...".
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.constData(), content.size());
    // Leaving the scope closes `out`, flushing it before the caller reads.
    return path;
}

} // namespace FuzzSupport
