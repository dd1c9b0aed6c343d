#include <zelvora/ebics/keyring/key_file.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/ebics/crypto/codecs.hpp>

namespace zelvora::ebics::keyring {

namespace {

WriteHook& write_hook() {
    static WriteHook hook;
    return hook;
}

[[noreturn]] void fail_io(int error, const core::Text& path) {
    throw core::IOError("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" +
                        path + "'");
}

core::Text home_of(std::string_view user) {
    if (user.empty()) {
        if (const char* home = std::getenv("HOME")) return home;
        if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
        return {};
    }
    if (const passwd* pw = getpwnam(std::string(user).c_str())) return pw->pw_dir;
    return {};
}

core::Text expand_user(std::string_view path) {
    if (path.empty() || path[0] != '~') return core::Text(path);
    std::size_t slash = path.find('/');
    std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
    core::Text home = home_of(user);
    if (home.empty() && !user.empty()) return core::Text(path);  // unknown user: unchanged
    std::string_view rest = slash == std::string_view::npos ? "" : path.substr(slash);
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home == "/" && !rest.empty()) home.clear();
    return home + core::Text(rest);
}

// As the host's posixpath.normpath.
core::Text normalise(std::string_view path) {
    if (path.empty()) return ".";
    int initial = 0;
    if (path[0] == '/') initial = (path.size() > 1 && path[1] == '/' && (path.size() == 2 || path[2] != '/')) ? 2 : 1;
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string_view::npos) next = path.size();
        std::string_view part = path.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty() || part == ".") continue;
        if (part != ".." || (!initial && parts.empty()) || (!parts.empty() && parts.back() == ".."))
            parts.push_back(part);
        else if (!parts.empty())
            parts.pop_back();
    }
    core::Text out(static_cast<std::size_t>(initial), '/');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

void dump_string(core::Text& out, const std::string& value) {
    static const char* hex = "0123456789abcdef";
    auto escape = [&](char32_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
    };
    out += '"';
    for (char32_t cp : core::code_points(value)) {
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (cp < 0x20 || cp > 0x7E) {
                    if (cp > 0xFFFF) {
                        char32_t v = cp - 0x10000;
                        escape(0xD800 + (v >> 10));
                        escape(0xDC00 + (v & 0x3FF));
                    } else {
                        escape(cp);
                    }
                } else {
                    out += static_cast<char>(cp);
                }
        }
    }
    out += '"';
}

void dump(core::Text& out, const nlohmann::json& value, int level) {
    auto newline = [&](int depth) {
        out += '\n';
        out.append(static_cast<std::size_t>(2 * depth), ' ');
    };
    if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            newline(level + 1);
            dump_string(out, it.key());
            out += ": ";
            dump(out, it.value(), level + 1);
        }
        newline(level);
        out += '}';
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ", ";
            first = false;
            newline(level + 1);
            dump(out, item, level + 1);
        }
        newline(level);
        out += ']';
    } else if (value.is_string()) {
        dump_string(out, value.get_ref<const std::string&>());
    } else {
        out += value.dump(-1, ' ', true);
    }
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The file a path names, symbolic links followed, so that renaming over it
// leaves the links in place.
core::Text link_target(const core::Text& path) {
    core::Text current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> buffer(PATH_MAX + 1);
        ssize_t size = ::readlink(current.c_str(), buffer.data(), PATH_MAX);
        if (size < 0) fail_io(errno, path);
        core::Text target(buffer.data(), static_cast<std::size_t>(size));
        if (target.empty() || target[0] != '/') {
            std::size_t slash = current.rfind('/');
            target = current.substr(0, slash + 1) + target;
        }
        current = normalise(target);
    }
    fail_io(ELOOP, path);
}

void write_all(int fd, std::string_view data, const core::Text& path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_io(errno, path);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The directory part of a path ("." for none) and its last part.
std::pair<core::Text, core::Text> split_path(const core::Text& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == core::Text::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

struct WriteOptions {
    bool owner_only = false;   // mode 0600, whatever the umask
    bool hook = false;         // the tests' write hook runs before the rename
    bool name_path = false;    // every error names the caller's path
};

// Writes text to a new file in the target's directory, then renames it over
// the target: the target is there whole or not at all, and the new file is
// removed on failure. Errors name the new file, the rename's the caller's
// path.
void write_renamed(const core::Text& path, const core::Text& target, std::string_view text,
                   const WriteOptions& options) {
    const auto [dir, name] = split_path(target);
    auto fail = [&](int error, const core::Text& file) {
        fail_io(error, options.name_path ? path : file);
    };
    core::Text temporary;
    Fd out;
    const mode_t mode = options.owner_only ? S_IRUSR | S_IWUSR : 0666;
    for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
        temporary = dir + "/." + name + "." + crypto::nonce(6) + ".tmp";
        out.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (out.fd < 0 && errno != EEXIST) fail(errno, temporary);
    }
    if (out.fd < 0) fail(EEXIST, temporary);
    try {
        struct stat old {};
        if (options.owner_only) {
            if (::fchmod(out.fd, S_IRUSR | S_IWUSR) != 0) fail(errno, temporary);
        } else if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            // A file written over keeps its permissions, as when it was truncated.
            if (::fchmod(out.fd, old.st_mode & 07777) != 0) fail(errno, temporary);
        }
        write_all(out.fd, text, options.name_path ? path : temporary);
        if (::fsync(out.fd) != 0) fail(errno, temporary);
        int fd = out.fd;
        out.fd = -1;
        if (::close(fd) != 0) fail(errno, temporary);
        if (options.hook && write_hook()) write_hook()(temporary);
        if (::rename(temporary.c_str(), target.c_str()) != 0) fail(errno, path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace

core::Text absolute_path(std::string_view path) {
    core::Text expanded = expand_user(path);
    if (expanded.empty() || expanded[0] != '/') {
        std::vector<char> cwd(PATH_MAX + 1);
        if (!::getcwd(cwd.data(), cwd.size())) fail_io(errno, expanded);
        expanded = core::Text(cwd.data()) + "/" + expanded;
    }
    return normalise(expanded);
}

core::Text dump_key_file(const nlohmann::json& keys) {
    core::Text out;
    dump(out, keys, 0);
    return out;
}

std::optional<nlohmann::json> read_key_file(const core::Text& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) fail_io(errno, path);
    core::Text text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_io(errno, path);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    core::require_ascii_bytes(text);
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw core::ValueError("key file is not valid JSON: " + std::string(e.what()));
    }
    if (!parsed.is_object()) throw core::ValueError("key file does not hold a JSON object");
    return parsed;
}

void replace_key_file(const core::Text& path,
                      const std::function<core::Text(const std::optional<nlohmann::json>&)>& content) {
    core::Text real = link_target(path);
    const core::Text dir = split_path(real).first;

    Fd dir_fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir_fd.fd < 0) fail_io(errno, path);
    while (::flock(dir_fd.fd, LOCK_EX) != 0)
        if (errno != EINTR) fail_io(errno, dir);

    std::optional<nlohmann::json> current;
    try {
        current = read_key_file(real);
    } catch (const core::Error&) {
        current.reset();  // damaged or foreign content: replaced as a whole
    }
    core::Text text = content(current);

    write_renamed(path, real, text, {.owner_only = true, .hook = true});
    ::fsync(dir_fd.fd);
}

void write_file(const core::Text& path, std::string_view data) {
    write_renamed(path, link_target(path), data, {.name_path = true});
}

WriteHook set_write_hook(WriteHook hook) {
    std::swap(write_hook(), hook);
    return hook;
}

}  // namespace zelvora::ebics::keyring
