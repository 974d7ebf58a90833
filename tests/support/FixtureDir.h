#pragma once

#include <string>

// A scratch folder for one test. It never lies under /tmp, /var/tmp or a folder named
// "build": several classifiers look for those substrings and would misjudge a fixture.
class FixtureDir
{
public:
    FixtureDir();
    ~FixtureDir();
    FixtureDir(const FixtureDir &) = delete;
    FixtureDir &operator=(const FixtureDir &) = delete;

    const std::string &path() const { return m_path; }
    // path() joined with a relative path.
    std::string operator/(const std::string &relative) const;

    // Helpers that fail the running test on error; parents are created as needed.
    std::string makeDir(const std::string &relative) const;
    std::string writeFile(const std::string &relative, const std::string &content) const;
    // A file of `size` bytes whose blocks are really allocated (not sparse).
    std::string writeSizedFile(const std::string &relative, long long size) const;
    std::string makeSymlink(const std::string &relative, const std::string &target) const;

private:
    std::string m_path;
};

// True when a path contains none of the substrings the classifiers test.
bool isNeutralFixturePath(const std::string &path);
