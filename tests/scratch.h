// What the unit tests of the outputs, the stores and the walk work in: a
// directory of their own, made the working directory while they run, as a
// run's is; the files they read back; and the streams a unit writes to,
// standard output among them, caught to be read back.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

namespace fixtures {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void spill(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every regular file below `root` by its path below it ("/" between
// parts), with its bytes.
inline std::map<std::string, std::string> files_below(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::is_directory(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink()) files[fs::relative(e.path(), root).generic_string()] = slurp(e.path());
    return files;
}

// A fresh directory, the working directory until it goes, and then removed.
class scratch_dir {
public:
    scratch_dir() : before_(fs::current_path()) {
        char pattern[] = "/tmp/dt1census-unit-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("no temporary directory");
        path_ = pattern;
        fs::current_path(path_);
    }
    ~scratch_dir() {
        std::error_code ec;
        fs::current_path(before_, ec);
        fs::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path before_, path_;
};

// A stream written to a temporary file, read back whole at any time.
class caught_stream {
public:
    caught_stream() : file_(std::tmpfile()) {
        if (!file_) throw std::runtime_error("no temporary file");
    }
    ~caught_stream() { std::fclose(file_); }
    caught_stream(const caught_stream&) = delete;
    caught_stream& operator=(const caught_stream&) = delete;
    std::FILE* get() const { return file_; }
    std::string text() const {
        std::fflush(file_);
        std::string out;
        std::rewind(file_);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) out.append(buffer, n);
        std::fseek(file_, 0, SEEK_END);
        return out;
    }

private:
    std::FILE* file_;
};

// Standard output caught: what a unit says of a run's outcome, gathered
// over each stretch a `during` lives, between which a test's own failures
// reach the real standard output.
class caught_stdout {
public:
    caught_stdout() = default;
    caught_stdout(const caught_stdout&) = delete;
    caught_stdout& operator=(const caught_stdout&) = delete;

    class during {
    public:
        explicit during(const caught_stdout& caught) {
            std::fflush(stdout);
            saved_ = dup(1);
            dup2(fileno(caught.caught_.get()), 1);
        }
        ~during() {
            std::fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
        }
        during(const during&) = delete;
        during& operator=(const during&) = delete;

    private:
        int saved_ = -1;
    };

    std::string text() const { return caught_.text(); }

private:
    caught_stream caught_;
};

}  // namespace fixtures
