#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The names of one folder, packed into one buffer that is reused from folder to folder, so
// listing a tree costs no allocation per entry.
class DirectoryListing
{
public:
    void clear()
    {
        m_names.clear();
        m_entries.clear();
    }

    // Empties it, and gives back the memory a very large folder took.
    void release()
    {
        clear();
        if (m_names.capacity() > kKeptBytes) {
            m_names.shrink_to_fit();
            m_entries.shrink_to_fit();
        }
    }

    // `type` is the d_type hint of the listing (DT_UNKNOWN where the file system gives none);
    // `inode` its d_ino (0 where unknown). A name's length fits 16 bits, as the kernel's
    // listing records do.
    void append(std::string_view name, unsigned char type, uint64_t inode = 0)
    {
        m_entries.push_back({uint32_t(m_names.size()), uint16_t(name.size()), type, uint32_t(inode)});
        m_names.append(name);
        m_names.push_back('\0');
    }

    std::size_t size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.empty(); }
    // NUL-terminated; valid until the listing changes.
    const char *name(std::size_t i) const { return m_names.data() + m_entries[i].offset; }
    std::size_t nameLength(std::size_t i) const { return m_entries[i].length; }
    std::string_view nameView(std::size_t i) const { return {name(i), nameLength(i)}; }
    unsigned char type(std::size_t i) const { return m_entries[i].type; }
    // The low 32 bits of the inode number: enough to tell neighbours in an inode table apart.
    uint32_t inodeLowBits(std::size_t i) const { return m_entries[i].inodeLow; }

private:
    static constexpr std::size_t kKeptBytes = 256 * 1024;
    struct Entry
    {
        uint32_t offset;
        uint16_t length;
        unsigned char type;
        uint32_t inodeLow;
    };
    std::string m_names;
    std::vector<Entry> m_entries;
};
