/*
 * Runs a real nginx on a loopback port for a test and reads back what clients asked of it. The
 * constructor writes a configuration into the work directory, spawns the process and returns once
 * the port accepts connections, trying again on a new port when that fails. The access log is the
 * only record of requests: its format is set in the configuration, and the parser in Requests
 * depends on that same field order. `pid_` is positive only while there is a child to stop, which
 * the destructor relies on.
 */
#include "NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/File.h"

extern char** environ;

// Binds to port 0, which makes the kernel choose a free port, and reads the choice back. The port
// is released on return, so another process can take it before nginx does; the constructor's
// retries cover that.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

namespace {

bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Each failed Start has already reaped its child, which matters because no destructor runs when a
// constructor throws. A failure to spawn nginx at all throws from Start and is not retried.
NginxServer::NginxServer(std::string root, std::string workDir, NginxOptions options)
    : root_(std::move(root)), dir_(std::move(workDir)), options_(std::move(options)) {
    core::Directory::CreateDirectories(dir_ + "/tmp");
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (Start())
            return;
    }
    throw std::runtime_error("nginx did not start; see " + dir_ + "/error.log");
}

bool NginxServer::Start() {
    port_ = FreePort();
    std::ostringstream conf;
    // With the daemon off, the spawned process stays the nginx master, so `pid_` is the one to
    // signal and wait for. Under root the workers stay root too, as they would otherwise switch to
    // a user that may not be able to read the served files.
    conf << "daemon off;\nworker_processes 1;\npid " << dir_ << "/nginx.pid;\n"
         << "error_log " << dir_ << "/error.log;\n"
         << (::geteuid() == 0 ? "user root;\n" : "") << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  log_format plain '$request_method $uri $status \"$http_range\" $body_bytes_sent';\n"
         << "  access_log " << dir_ << "/access.log plain;\n"
         << "  client_body_temp_path " << dir_ << "/tmp/body;\n"
         << "  proxy_temp_path " << dir_ << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/tmp/fastcgi;\n"
         << "  uwsgi_temp_path " << dir_ << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << dir_ << "/tmp/scgi;\n"
         << "  sendfile on;\n  keepalive_requests 10000;\n"
         << "  server {\n    listen 127.0.0.1:" << port_
         << (options_.certificate.empty() ? "" : " ssl") << ";\n    root " << root_ << ";\n";
    if (!options_.certificate.empty())
        conf << "    ssl_certificate " << options_.certificate << ";\n    ssl_certificate_key "
             << options_.key << ";\n";
    // The caller's directives land inside the server block, before its closing brace.
    conf << options_.directives << "  }\n}\n";
    core::File::WriteAllBytes(dir_ + "/nginx.conf", conf.str());
    std::string confPath = dir_ + "/nginx.conf", prefix = dir_ + "/", errors = dir_ + "/error.log";
    // The nginx the configure step found.
    const char* argv[] = {AOT_NGINX,        "-p", prefix.c_str(), "-c",
                          confPath.c_str(), "-e", errors.c_str(), nullptr};
    // posix_spawn returns the error number itself, so anything but 0 is a failure.
    if (::posix_spawn(&pid_, AOT_NGINX, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        throw std::runtime_error("cannot start " AOT_NGINX);
    // Up to 200 looks 10 ms apart, about two seconds, before the child is killed.
    for (int i = 0; i < 200; ++i) {
        if (Accepts(port_))
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped here, and its number may be reused, so it must not be signalled
            // later.
            pid_ = -1;
            return false;  // most likely the port was taken meanwhile
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
}

NginxServer::~NginxServer() {
    // The check matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::vector<AccessLine> NginxServer::Requests() const {
    // nginx logs a request after it sent the response, so the client may be faster: wait until
    // the log has been still for a moment.
    auto lineCount = [this] {
        std::ifstream in(dir_ + "/access.log");
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(),
                          '\n');
    };
    auto count = lineCount();
    // Five equal counts in a row, 100 ms of quiet, end the wait; a new line starts the count
    // again. 100 looks cap it at about two seconds.
    for (int quiet = 0, waited = 0; quiet < 5 && waited < 100; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto now = lineCount();
        quiet = now == count ? quiet + 1 : 0;
        count = now;
    }
    std::vector<AccessLine> lines;
    std::ifstream in(dir_ + "/access.log");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        AccessLine entry;
        // A line such as `GET /files/ab 206 "bytes=5-" 95` splits at spaces into the five fields.
        // The bytes are the body's alone, without headers, so they compare directly with file
        // sizes.
        words >> entry.method >> entry.uri >> entry.status >> entry.range >> entry.bytes;
        if (entry.range.size() >= 2)
            entry.range = entry.range.substr(1, entry.range.size() - 2);
        // nginx logs a missing header as "-"; an empty range therefore means the whole file was
        // asked for.
        if (entry.range == "-")
            entry.range.clear();
        lines.push_back(entry);
    }
    return lines;
}

void NginxServer::ClearLog() const {
    // Truncated in place rather than deleted: nginx keeps the file open for appending, so its next
    // line lands at the new start.
    std::ofstream(dir_ + "/access.log", std::ios::trunc);
}
