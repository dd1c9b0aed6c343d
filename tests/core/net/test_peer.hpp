// A local HTTP(S) peer for the client tests: certificates made by the openssl
// command, served by Python's ssl and http.server (https_server.py).
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#ifndef ZELVORA_HTTPS_SERVER
#define ZELVORA_HTTPS_SERVER ZELVORA_TEST_DATA "/../core/net/https_server.py"
#endif

namespace zelvora::test {

inline void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

// Certificates in a fresh directory: each a key and a certificate file.
class TestCertificates {
  public:
    TestCertificates() {
        char dir[] = "/tmp/zelvora-net-XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
        dir_ = dir;
        self_signed("trusted", "localhost");
        self_signed("untrusted", "localhost");
        self_signed("other-host", "other.example");
        expired("expired", "localhost");
    }
    ~TestCertificates() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string cert(const std::string& name) const { return dir_ + "/" + name + ".pem"; }
    std::string key(const std::string& name) const { return dir_ + "/" + name + ".key"; }
    const std::string& dir() const { return dir_; }

  private:
    void self_signed(const std::string& name, const std::string& host) {
        run("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=" + host +
            " -addext subjectAltName=DNS:" + host + " -keyout " + key(name) + " -out " +
            cert(name));
    }

    // "openssl req" only dates from now on; "openssl ca" takes any period.
    void expired(const std::string& name, const std::string& host) {
        std::string ca = dir_ + "/ca-" + name;
        run("mkdir " + ca + " && touch " + ca + "/index.txt");
        std::ofstream(ca + "/serial") << "01\n";
        std::ofstream(ca + "/ca.cnf") << "[ca]\ndefault_ca = d\n[d]\ndatabase = " << ca
                                      << "/index.txt\nnew_certs_dir = " << ca << "\nserial = " << ca
                                      << "/serial\ndefault_md = sha256\npolicy = p\n"
                                         "copy_extensions = copy\n[p]\ncommonName = supplied\n";
        run("openssl req -new -newkey rsa:2048 -nodes -subj /CN=" + host +
            " -addext subjectAltName=DNS:" + host + " -keyout " + key(name) + " -out " + ca +
            "/req.pem");
        run("openssl ca -batch -notext -config " + ca + "/ca.cnf -selfsign -keyfile " + key(name) +
            " -in " + ca + "/req.pem -out " + cert(name) +
            " -startdate 20200101000000Z -enddate 20200201000000Z");
    }

    std::string dir_;
};

struct Listener {
    std::string name;
    std::string certificate;  // a TestCertificates name; empty for plain HTTP
    std::string tls = "default";
    std::string family = "ipv4";
};

// The server process; its ports by listener name. It ends when its standard
// input closes.
class TestServer {
  public:
    TestServer(const TestCertificates& certs, const std::vector<Listener>& listeners) {
        std::string config = certs.dir() + "/listeners.json";
        {
            std::ofstream out(config);
            out << "[";
            for (std::size_t i = 0; i < listeners.size(); ++i) {
                const auto& l = listeners[i];
                out << (i ? "," : "") << "{\"name\":\"" << l.name << "\",\"family\":\"" << l.family
                    << "\",\"tls\":\"" << (l.certificate.empty() ? "plain" : l.tls)
                    << "\",\"cert\":\"" << certs.cert(l.certificate) << "\",\"key\":\""
                    << certs.key(l.certificate) << "\"}";
            }
            out << "]";
        }
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl("/usr/bin/python3", "python3", ZELVORA_HTTPS_SERVER, config.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // {"name": port, ...}
        std::istringstream s(line);
        std::string token;
        while (std::getline(s, token, '"')) {
            std::string name;
            if (!std::getline(s, name, '"')) break;
            char colon;
            int port;
            if (s >> colon >> port) ports_[name] = port;
        }
        if (ports_.size() != listeners.size())
            throw std::runtime_error("test server did not start: " + line);
    }
    ~TestServer() {
        ::close(stdin_);
        int status;
        if (::waitpid(pid_, &status, 0) != pid_) ::kill(pid_, SIGTERM);
    }

    int port(const std::string& name) const { return ports_.at(name); }
    std::string url(const std::string& name, const std::string& path,
                    const std::string& host = "localhost") const {
        std::string scheme = name.starts_with("plain") ? "http" : "https";
        return scheme + "://" + host + ":" + std::to_string(port(name)) + path;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::map<std::string, int> ports_;
};

// Certificates and a server with a listener for each case the suites test.
struct TestPeer {
    TestPeer()
        : server(certs, {
                            {"trusted", "trusted"},
                            {"untrusted", "untrusted"},
                            {"other-host", "other-host"},
                            {"expired", "expired"},
                            {"tls10", "trusted", "tls1.0"},
                            {"plain", ""},
                            {"ipv6", "trusted", "default", "ipv6"},
                        }) {}

    TestCertificates certs;
    TestServer server;
};

// A suite with its own peer, started once for all its tests.
class PeerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { peer_ = new TestPeer(); }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    static const TestCertificates& certs() { return peer_->certs; }
    static const TestServer& server() { return peer_->server; }
    static std::string url(const std::string& listener, const std::string& path) {
        return peer_->server.url(listener, path);
    }

    inline static TestPeer* peer_ = nullptr;
};

}  // namespace zelvora::test
