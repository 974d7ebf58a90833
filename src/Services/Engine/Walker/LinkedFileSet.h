#pragma once

#include "Platform/FileStat.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

// Only files with more than one name enter the seen set: a file with one name cannot be met
// twice in one walk, and keeping every file would make the set as large as the tree.
// Open addressing in one flat array per device (nearly always one): a lookup costs one cache
// miss where a node-based set costs three, and in trees of package stores a large share of the
// files have several names. 16 bytes a file: its inode, and its birth time as one number, which
// tells an inode number reused during the walk from the file met before.
class LinkedFileSet
{
public:
    // False when the file was met before.
    bool insert(const FileStat &stat)
    {
        const Key key{stat.inode, uint64_t(stat.btimeSec) * 1'000'000'000u + uint64_t(stat.btimeNsec)};
        return tableOf(stat.device).insert(key);
    }
    // Whether the file was met before; changes nothing, so threads may ask it side by side
    // while nobody inserts.
    bool contains(const FileStat &stat) const
    {
        const Key key{stat.inode, uint64_t(stat.btimeSec) * 1'000'000'000u + uint64_t(stat.btimeNsec)};
        for (const auto &[device, table] : m_tables) {
            if (device == stat.device)
                return table.contains(key);
        }
        return false;
    }

private:
    struct Key
    {
        uint64_t inode;
        uint64_t birth;
        friend bool operator==(const Key &, const Key &) = default;
    };

    class Table
    {
    public:
        bool insert(const Key &key)
        {
            if (key == kEmpty)
                return !std::exchange(m_holdsEmptyKey, true);
            // At most seven eighths full: runs of taken slots grow long, but each is read in
            // order, four keys to a cache line, and only files with several names come here.
            if ((m_count + 1) * 8 > m_entries.size() * 7)
                grow();
            const std::size_t mask = m_entries.size() - 1;
            for (std::size_t i = hashOf(key) & mask;; i = (i + 1) & mask) {
                Key &entry = m_entries[i];
                if (entry == kEmpty) {
                    entry = key;
                    ++m_count;
                    return true;
                }
                if (entry == key)
                    return false;
            }
        }

        bool contains(const Key &key) const
        {
            if (key == kEmpty)
                return m_holdsEmptyKey;
            if (m_entries.empty())
                return false;
            const std::size_t mask = m_entries.size() - 1;
            for (std::size_t i = hashOf(key) & mask;; i = (i + 1) & mask) {
                if (m_entries[i] == key)
                    return true;
                if (m_entries[i] == kEmpty)
                    return false;
            }
        }

    private:
        // Marks a free slot; a file with this very key is remembered beside the array.
        static constexpr Key kEmpty{~uint64_t(0), ~uint64_t(0)};

        static std::size_t hashOf(const Key &key)
        {
            uint64_t h = key.inode * 0x9E3779B97F4A7C15ull;
            h ^= key.birth + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
            return std::size_t(h ^ (h >> 29));
        }

        void grow()
        {
            std::vector<Key> old(std::max<std::size_t>(m_entries.size() * 2, 1024), kEmpty);
            old.swap(m_entries);
            m_count = 0;
            for (const Key &key : old) {
                if (key != kEmpty)
                    insert(key);
            }
        }

        std::vector<Key> m_entries;
        std::size_t m_count = 0;
        bool m_holdsEmptyKey = false;
    };

    Table &tableOf(uint64_t device)
    {
        if (m_last < m_tables.size() && m_tables[m_last].first == device)
            return m_tables[m_last].second;
        for (m_last = 0; m_last < m_tables.size(); ++m_last) {
            if (m_tables[m_last].first == device)
                return m_tables[m_last].second;
        }
        return m_tables.emplace_back(device, Table{}).second;
    }

    std::vector<std::pair<uint64_t, Table>> m_tables;
    std::size_t m_last = 0;
};
