// NginxServer: a real nginx serving one folder on a free loopback port, for the delivery
// tests. Started by the constructor with a generated configuration under its own folder,
// stopped (and waited for) by the destructor. Its access log has one line per request:
// "<method> <uri> <status> <range header> <body bytes>". With a certificate it serves https.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct AccessLine {
    std::string method;
    std::string uri;
    int status = 0;
    std::string range;
    long long bytes = 0;
};

struct NginxOptions {
    // PEM files; with them the server speaks https only.
    std::string certificate;
    std::string key;
    // Further directives of the server block (rewrites, locations).
    std::string directives;
};

class NginxServer {
  public:
    NginxServer(std::string root, std::string workDir, NginxOptions options = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int port() const { return port_; }
    std::string url() const {
        return (options_.certificate.empty() ? "http" : "https") + std::string("://127.0.0.1:") +
               std::to_string(port_);
    }
    // Waits until the log is still (nginx writes a line after the response went out).
    std::vector<AccessLine> Requests() const;
    // Forgets the requests so far.
    void ClearLog() const;

  private:
    bool Start();
    std::string root_;
    std::string dir_;
    NginxOptions options_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A loopback port nothing listens on right now.
int FreePort();
