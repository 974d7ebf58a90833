#include "FuzzSupport.h"

#include <filesystem>
#include <fstream>

namespace FuzzSupport {

const std::string &scratchFolder()
{
    static const std::string folder = [] {
        std::string base;
        if (const char *root = std::getenv("PURLEX_FIXTURE_ROOT"); root && *root)
            base = root;
        else
            base = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/root") + "/purlex-fixtures";
        std::filesystem::create_directories(base);
        std::string pattern = base + "/fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] { std::filesystem::remove_all(scratchFolder()); });
        return pattern;
    }();
    return folder;
}

std::string writeScratchFile(const std::string &name, const QByteArray &content)
{
    const std::string path = scratchFolder() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.constData(), content.size());
    return path;
}

} // namespace FuzzSupport
