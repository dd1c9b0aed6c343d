#include <zelvora/net/client.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <zelvora/core/repr.hpp>
#include <zelvora/core/version.hpp>
#include <zelvora/net/hostname.hpp>

namespace zelvora::net {

namespace {

constexpr std::size_t max_header_bytes = 64 * 1024;
constexpr std::size_t max_header_lines = 200;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// --- Handles -----------------------------------------------------------------

class Socket {
  public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

struct SslCtxFree {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
    void operator()(SSL* p) const { SSL_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>;

std::string where(const Url& url) { return url.authority(); }

// Waits until fd is ready for the events; TimeoutError once the wait is over.
void wait_for(int fd, short events, const std::optional<Seconds>& timeout, const char* what,
              const Url& url) {
    int ms = -1;
    if (timeout) ms = static_cast<int>(std::max(0.0, std::min(timeout->count() * 1000.0, 2e9)));
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, ms);
        if (n > 0) return;
        if (n == 0) throw TimeoutError(std::string(what) + " " + where(url) + " timed out");
        if (errno != EINTR)
            throw ConnectionError(std::string("poll failed: ") + std::strerror(errno));
    }
}

// --- Connecting ----------------------------------------------------------------

Socket connect_to(const Url& url, const ClientSettings& settings) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (url.ip_literal ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    std::string port = std::to_string(url.port);
    int rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0)
        throw ConnectionError("cannot resolve host " + core::repr(url.host) + ": " +
                              (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    std::string failure = "no address";
    bool timed_out = false;
    for (addrinfo* a = addresses.get(); a; a = a->ai_next) {
        Socket sock(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (sock.fd() < 0) {
            failure = std::strerror(errno);
            continue;
        }
        if (::connect(sock.fd(), a->ai_addr, a->ai_addrlen) == 0) return sock;
        if (errno != EINPROGRESS) {
            failure = std::strerror(errno);
            continue;
        }
        try {
            wait_for(sock.fd(), POLLOUT, settings.connect_timeout, "connecting to", url);
        } catch (const TimeoutError&) {
            timed_out = true;
            continue;
        }
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
            return sock;
        failure = std::strerror(error ? error : errno);
    }
    if (timed_out) throw TimeoutError("connecting to " + where(url) + " timed out");
    throw ConnectionError("cannot connect to " + where(url) + ": " + failure);
}

// --- Channels ------------------------------------------------------------------

class Channel {
  public:
    virtual ~Channel() = default;
    virtual void write_all(std::string_view data) = 0;
    // 0 at the end of the stream.
    virtual std::size_t read_some(char* buffer, std::size_t size) = 0;
};

class PlainChannel : public Channel {
  public:
    PlainChannel(Socket sock, const Url& url, const ClientSettings& settings)
        : sock_(std::move(sock)), url_(url), settings_(settings) {}

    void write_all(std::string_view data) override {
        while (!data.empty()) {
            ssize_t n = ::send(sock_.fd(), data.data(), data.size(), MSG_NOSIGNAL);
            if (n >= 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait_for(sock_.fd(), POLLOUT, settings_.read_timeout, "writing to", url_);
            } else if (errno != EINTR) {
                throw ConnectionError("connection to " + where(url_) +
                                      " failed: " + std::strerror(errno));
            }
        }
    }

    std::size_t read_some(char* buffer, std::size_t size) override {
        for (;;) {
            ssize_t n = ::recv(sock_.fd(), buffer, size, 0);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                wait_for(sock_.fd(), POLLIN, settings_.read_timeout, "reading from", url_);
            else if (errno != EINTR)
                throw ConnectionError("connection to " + where(url_) +
                                      " failed: " + std::strerror(errno));
        }
    }

  private:
    Socket sock_;
    const Url& url_;
    const ClientSettings& settings_;
};

// OpenSSL's socket BIO writes with write(2), which raises SIGPIPE on a closed
// connection and would end a host process that has not ignored it.
int bio_write(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    ssize_t n = ::send(static_cast<int>(BIO_get_fd(bio, nullptr)), data,
                       static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int bio_read(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    ssize_t n =
        ::recv(static_cast<int>(BIO_get_fd(bio, nullptr)), data, static_cast<std::size_t>(size), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    // What the socket BIO's end-of-stream test reads.
    if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return static_cast<int>(n);
}

const BIO_METHOD* send_bio_method() {
    static BIO_METHOD* method = [] {
        // The socket BIO's control operations (fd, close flag, flush), our I/O.
        BIO_METHOD* m = BIO_meth_new(
            BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "zelvora socket");
        const BIO_METHOD* base = BIO_s_socket();
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
        BIO_meth_set_create(m, BIO_meth_get_create(base));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
        return m;
    }();
    return method;
}

std::string library_error_text() {
    unsigned long code = ERR_peek_last_error();
    if (code == 0) return {};
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::string library_reason() {
    unsigned long code = ERR_peek_last_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : "unknown error";
}

std::string asn1_text(const ASN1_STRING* s) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, s);
    if (n < 0) return {};
    std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return out;
}

std::string ip_text(const ASN1_OCTET_STRING* ip) {
    char text[INET6_ADDRSTRLEN] = "";
    int len = ASN1_STRING_length(ip);
    const unsigned char* data = ASN1_STRING_get0_data(ip);
    if (len == 4)
        ::inet_ntop(AF_INET, data, text, sizeof text);
    else if (len == 16)
        ::inet_ntop(AF_INET6, data, text, sizeof text);
    return text;
}

// The peer certificate in the form the host-name matcher reads.
PeerCertificate peer_certificate(X509* cert) {
    PeerCertificate peer;
    if (!cert) return peer;
    peer.present = true;
    GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS) {
            const auto* s = name->d.dNSName;
            peer.subject_alt_name.emplace_back(
                "DNS", std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                   static_cast<std::size_t>(ASN1_STRING_length(s))));
        } else if (name->type == GEN_IPADD) {
            peer.subject_alt_name.emplace_back("IP Address", ip_text(name->d.iPAddress));
        } else if (name->type == GEN_EMAIL) {
            peer.subject_alt_name.emplace_back("email", asn1_text(name->d.rfc822Name));
        }
    }
    const X509_NAME* subject = X509_get_subject_name(cert);
    int last_set = -1;
    for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        int set = X509_NAME_ENTRY_set(entry);
        if (set != last_set || peer.subject.empty()) peer.subject.emplace_back();
        last_set = set;
        int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        const char* name = nid != NID_undef ? OBJ_nid2ln(nid) : "";
        peer.subject.back().emplace_back(name, asn1_text(X509_NAME_ENTRY_get_data(entry)));
    }
    return peer;
}

SslCtxPtr make_context(const ClientSettings& settings) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) throw core::RuntimeError("cannot create a TLS context: " + library_reason());
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // Servers that close without close_notify end a body read to the end.
    SSL_CTX_set_options(
        ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (!settings.verify) {
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
        return ctx;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    int ok = settings.ca_file.empty()
                 ? SSL_CTX_set_default_verify_paths(ctx.get())
                 : SSL_CTX_load_verify_locations(ctx.get(), settings.ca_file.c_str(), nullptr);
    if (ok != 1) {
        std::string reason = library_reason();
        ERR_clear_error();
        if (settings.ca_file.empty())
            throw core::IOError("cannot load the system's CA certificates: " + reason);
        throw core::IOError("cannot load CA certificates from " + core::repr(settings.ca_file) +
                            ": " + reason);
    }
    return ctx;
}

class TlsChannel : public Channel {
  public:
    TlsChannel(Socket sock, const Url& url, const ClientSettings& settings)
        : sock_(std::move(sock)), url_(url), settings_(settings), ctx_(make_context(settings)) {
        ERR_clear_error();
        ssl_.reset(SSL_new(ctx_.get()));
        BIO* bio = ssl_ ? BIO_new(send_bio_method()) : nullptr;
        if (!bio) throw core::RuntimeError("cannot create a TLS session: " + library_reason());
        BIO_set_fd(bio, sock_.fd(), BIO_NOCLOSE);
        SSL_set_bio(ssl_.get(), bio, bio);
        // Server names only: RFC 6066 allows no address literals in SNI.
        if (!url.ip_literal && SSL_set_tlsext_host_name(ssl_.get(), url.host.c_str()) != 1)
            throw core::ValueError("invalid host name for TLS: " + core::repr(url.host));
        handshake();
    }

    void write_all(std::string_view data) override {
        while (!data.empty()) {
            std::size_t written = 0;
            ERR_clear_error();
            int rc = SSL_write_ex(ssl_.get(), data.data(), data.size(), &written);
            if (rc == 1)
                data.remove_prefix(written);
            else
                retry_or_throw(rc, "writing to");
        }
    }

    std::size_t read_some(char* buffer, std::size_t size) override {
        for (;;) {
            std::size_t got = 0;
            ERR_clear_error();
            int rc = SSL_read_ex(ssl_.get(), buffer, size, &got);
            if (rc == 1) return got;
            if (SSL_get_error(ssl_.get(), rc) == SSL_ERROR_ZERO_RETURN) return 0;
            retry_or_throw(rc, "reading from");
        }
    }

  private:
    void handshake() {
        for (;;) {
            ERR_clear_error();
            int rc = SSL_connect(ssl_.get());
            if (rc == 1) break;
            int error = SSL_get_error(ssl_.get(), rc);
            if (error == SSL_ERROR_SSL) {
                std::string library = library_error_text();
                long verdict = SSL_get_verify_result(ssl_.get());
                if (settings_.verify && verdict != X509_V_OK)
                    throw CertificateError(std::string("certificate verify failed: ") +
                                               X509_verify_cert_error_string(verdict),
                                           library);
                throw TlsError("TLS handshake with " + where(url_) + " failed: " + library_reason(),
                               library);
            }
            retry_or_throw(rc, "TLS handshake with");
        }
        if (!settings_.verify) return;
        X509Ptr cert(SSL_get1_peer_certificate(ssl_.get()));
        match_hostname(peer_certificate(cert.get()), url_.host);
    }

    // Waits where TLS wants the socket; throws on every other outcome.
    void retry_or_throw(int rc, const char* what) {
        int error = SSL_get_error(ssl_.get(), rc);
        if (error == SSL_ERROR_WANT_READ) {
            wait_for(sock_.fd(), POLLIN, settings_.read_timeout, what, url_);
        } else if (error == SSL_ERROR_WANT_WRITE) {
            wait_for(sock_.fd(), POLLOUT, settings_.read_timeout, what, url_);
        } else if (error == SSL_ERROR_SSL) {
            throw TlsError(std::string(what) + " " + where(url_) + " failed: " + library_reason(),
                           library_error_text());
        } else if (error == SSL_ERROR_SYSCALL && errno != 0 && errno != EPIPE &&
                   errno != ECONNRESET) {
            throw ConnectionError(std::string(what) + " " + where(url_) +
                                  " failed: " + std::strerror(errno));
        } else {
            throw ConnectionError("connection closed by " + where(url_));
        }
    }

    Socket sock_;
    const Url& url_;
    const ClientSettings& settings_;
    SslCtxPtr ctx_;
    SslPtr ssl_;
};

// --- HTTP ------------------------------------------------------------------------

class Reader {
  public:
    Reader(Channel& channel, const Url& url) : channel_(channel), url_(url) {}

    // One line without its CR LF; ConnectionError at the end of the stream.
    std::string line(std::size_t& budget) {
        for (;;) {
            auto lf = buffer_.find('\n', pos_);
            if (lf != std::string::npos) {
                std::size_t used = lf + 1 - pos_;
                if (used > budget) too_long_header();
                budget -= used;
                std::string out = buffer_.substr(pos_, lf - pos_);
                pos_ = lf + 1;
                if (!out.empty() && out.back() == '\r') out.pop_back();
                return out;
            }
            if (buffer_.size() - pos_ > budget) too_long_header();
            if (!fill())
                throw ConnectionError("connection closed by " + where(url_) +
                                      " before the response was complete");
        }
    }

    void exact(std::string& out, std::size_t size) {
        while (size > 0) {
            if (pos_ == buffer_.size() && !fill())
                throw ConnectionError("connection closed by " + where(url_) +
                                      " before the response was complete");
            std::size_t n = std::min(size, buffer_.size() - pos_);
            out.append(buffer_, pos_, n);
            pos_ += n;
            size -= n;
        }
    }

    void to_end(std::string& out, std::size_t limit) {
        for (;;) {
            if (out.size() + (buffer_.size() - pos_) > limit) too_large(limit);
            out.append(buffer_, pos_, std::string::npos);
            pos_ = buffer_.size();
            if (!fill()) return;
        }
    }

  private:
    bool fill() {
        if (pos_ > 0 && pos_ == buffer_.size()) {
            buffer_.clear();
            pos_ = 0;
        }
        char chunk[16384];
        std::size_t n = channel_.read_some(chunk, sizeof chunk);
        buffer_.append(chunk, n);
        return n > 0;
    }

    [[noreturn]] void too_long_header() {
        throw ResponseTooLargeError("response header from " + where(url_) + " exceeds " +
                                    std::to_string(max_header_bytes) + " bytes");
    }

  public:
    [[noreturn]] void too_large(std::size_t limit) {
        throw ResponseTooLargeError("response body from " + where(url_) + " exceeds " +
                                    std::to_string(limit) + " bytes");
    }

  private:
    Channel& channel_;
    const Url& url_;
    std::string buffer_;
    std::size_t pos_ = 0;
};

[[noreturn]] void malformed(const Url& url, std::string_view what) {
    throw ConnectionError("malformed HTTP response from " + where(url) + ": " + std::string(what));
}

// A decimal or hexadecimal size; no value when the text is none.
std::optional<std::size_t> parse_size(std::string_view text, int base) {
    if (text.empty()) return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f')
            digit = ascii_lower(c) - 'a' + 10;
        else
            return std::nullopt;
        if (value > (SIZE_MAX - static_cast<std::size_t>(digit)) / static_cast<std::size_t>(base))
            return SIZE_MAX;
        value = value * static_cast<std::size_t>(base) + static_cast<std::size_t>(digit);
    }
    return value;
}

void read_head(Reader& reader, const Url& url, Response& response) {
    std::size_t budget = max_header_bytes;
    for (;;) {
        std::string status = reader.line(budget);
        // HTTP/1.x NNN reason
        if (status.size() < 12 || !status.starts_with("HTTP/1.") || status[8] != ' ' ||
            (status.size() > 12 && status[12] != ' '))
            malformed(url, "bad status line " + core::repr(status));
        auto code = parse_size(std::string_view(status).substr(9, 3), 10);
        if (!code || *code < 100 || *code > 999)
            malformed(url, "bad status line " + core::repr(status));
        response.status = static_cast<int>(*code);
        response.reason = status.size() > 13 ? status.substr(13) : std::string();
        response.headers.clear();
        for (std::size_t lines = 0;; ++lines) {
            std::string line = reader.line(budget);
            if (line.empty()) break;
            if (lines >= max_header_lines)
                throw ResponseTooLargeError("response from " + where(url) + " has more than " +
                                            std::to_string(max_header_lines) + " header lines");
            auto colon = line.find(':');
            if (colon == std::string::npos || colon == 0)
                malformed(url, "bad header line " + core::repr(line));
            response.headers.emplace_back(
                line.substr(0, colon), std::string(trim(std::string_view(line).substr(colon + 1))));
        }
        // Interim answers (100 Continue and the like) precede the real one.
        if (response.status >= 200) return;
    }
}

void read_body(Reader& reader, const Url& url, const ClientSettings& settings,
               std::string_view method, Response& response) {
    if (method == "HEAD" || response.status == 204 || response.status == 304) return;
    auto encoding = response.header("Transfer-Encoding");
    if (encoding &&
        iequal(trim(std::string_view(*encoding).substr(encoding->rfind(',') + 1)), "chunked")) {
        std::size_t budget = max_header_bytes;
        for (;;) {
            std::string line = reader.line(budget);
            auto size = parse_size(trim(std::string_view(line).substr(0, line.find(';'))), 16);
            if (!size) malformed(url, "bad chunk size " + core::repr(line));
            if (*size == 0) break;
            if (*size > settings.max_body - response.body.size())
                reader.too_large(settings.max_body);
            reader.exact(response.body, *size);
            if (!reader.line(budget).empty()) malformed(url, "chunk without its line end");
            budget = max_header_bytes;
        }
        while (!reader.line(budget).empty()) {
        }  // trailer fields are not used
        return;
    }
    if (auto length_text = response.header("Content-Length")) {
        auto length = parse_size(trim(*length_text), 10);
        if (!length) malformed(url, "bad Content-Length " + core::repr(*length_text));
        if (*length > settings.max_body) reader.too_large(settings.max_body);
        reader.exact(response.body, *length);
        return;
    }
    reader.to_end(response.body, settings.max_body);
}

bool token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void check_header(std::string_view name, std::string_view value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), token_char))
        throw core::ValueError("invalid HTTP header name " + core::repr(name));
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            throw core::ValueError("invalid HTTP header value " + core::repr(value));
}

bool has_header(const Headers& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return iequal(h.first, name); });
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequal(key, name)) return value;
    return std::nullopt;
}

Client::Client(ClientSettings settings) : settings_(std::move(settings)) {}

Response Client::get(std::string_view url, const Headers& headers) const {
    return request("GET", url, std::nullopt, headers);
}

Response Client::post(std::string_view url, std::string_view body, std::string_view content_type,
                      const Headers& headers) const {
    Headers all = headers;
    if (!has_header(all, "Content-Type")) all.emplace_back("Content-Type", content_type);
    return request("POST", url, body, all);
}

Response Client::request(std::string_view method, std::string_view url_text,
                         std::optional<std::string_view> body, const Headers& headers) const {
    if (method.empty() || !std::all_of(method.begin(), method.end(), token_char))
        throw core::ValueError("invalid HTTP method " + core::repr(method));
    Url url = Url::parse(url_text);
    for (const auto& [name, value] : headers) check_header(name, value);

    std::string head;
    head.append(method).append(" ").append(url.target).append(" HTTP/1.1\r\n");
    Headers defaults = {{"Host", url.authority()},
                        {"User-Agent", "zelvora/" + std::string(core::version)},
                        {"Accept-Encoding", "identity"},
                        {"Connection", "close"}};
    for (const auto& [name, value] : defaults)
        if (!has_header(headers, name)) head.append(name).append(": ").append(value).append("\r\n");
    for (const auto& [name, value] : headers)
        head.append(name).append(": ").append(value).append("\r\n");
    if (body) head.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
    head.append("\r\n");

    Socket sock = connect_to(url, settings_);
    std::unique_ptr<Channel> channel;
    if (url.tls())
        channel = std::make_unique<TlsChannel>(std::move(sock), url, settings_);
    else
        channel = std::make_unique<PlainChannel>(std::move(sock), url, settings_);
    if (body) head.append(*body);
    channel->write_all(head);

    Response response;
    response.url = std::string(url_text);
    Reader reader(*channel, url);
    read_head(reader, url, response);
    read_body(reader, url, settings_, method, response);
    if (response.status >= 300)
        throw HttpStatusError(response.status, response.reason, std::move(response.headers),
                              std::move(response.body), std::move(response.url));
    return response;
}

}  // namespace zelvora::net
