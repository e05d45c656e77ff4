#pragma once
// A fresh temporary folder for settings files, removed with everything in it.

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

class TestFolder {
public:
    TestFolder()
    {
        // A random name, created only when no such folder exists (as mkdtemp
        // does, with the standard library alone, so Windows has it too).
        std::random_device seed;
        std::mt19937_64 random(seed());
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const std::filesystem::path candidate =
                temp / ("tallyfix-conn-" + std::to_string(random() % 1000000000000u));
            if (std::filesystem::create_directory(candidate))
                m_path = candidate.string();
        }
        if (m_path.empty())
            throw std::runtime_error("cannot create a temporary folder");
    }
    ~TestFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    // The separator between folder and file names, as the system writes it.
#ifdef _WIN32
    static constexpr char separator = '\\';
#else
    static constexpr char separator = '/';
#endif

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + separator + name; }

    void write(const std::string& name, const std::string& content) const
    {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out << content;
        if (!out)
            throw std::runtime_error("cannot write " + name);
    }

private:
    std::string m_path;
};
