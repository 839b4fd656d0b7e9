/*
 * One thread accepts connections, and each client gets a relay thread with its own upstream
 * connection, which copies bytes both ways. CutNext and Trickle leave their orders in fields
 * guarded by the mutex; a relay looks at them when it reads a GET from its client and applies them
 * to the bytes coming back. Shutdown depends on order: the accepting thread ends first so that no
 * relay can be added, then the open sockets are shut down to wake the relays, which are joined
 * last.
 */
#include "CuttingProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into a false
// result; without it SIGPIPE could end the whole test process.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

CuttingProxy::CuttingProxy(int upstreamPort) : upstream_(upstreamPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below for url().
    sockaddr_in address = Loopback(0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0)
        throw std::runtime_error("proxy cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
}

CuttingProxy::~CuttingProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        // The lock is released before the joins, since each relay needs the mutex for its own
        // cleanup and would otherwise deadlock with this thread.
        std::lock_guard lock(mutex_);
        for (int fd : sockets_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_)
        t.join();
    ::close(listener_);
}

void CuttingProxy::CutNext(std::string uri, long long afterBytes) {
    std::lock_guard lock(mutex_);
    armedUri_ = std::move(uri);
    armedBytes_ = afterBytes;
}

void CuttingProxy::Trickle(std::string uriPrefix, int bytesPerSecond) {
    std::lock_guard lock(mutex_);
    tricklePrefix_ = std::move(uriPrefix);
    trickleRate_ = bytesPerSecond;
}

bool CuttingProxy::SendSlowly(int client, const char* data, std::size_t size, int bytesPerSecond) {
    for (std::size_t i = 0; i < size && !stopping_; ++i) {
        if (!SendAll(client, data + i, 1))
            return false;
        // Waits on the client, so that a client giving up ends the relay at once.
        pollfd fd{client, POLLIN, 0};
        // The wait also sets the pace: 50 bytes a second gives 20 ms per byte. Relay calls this
        // only with a positive rate, so the division is defined. MSG_PEEK leaves any request byte
        // in place for Relay to read.
        if (::poll(&fd, 1, 1000 / bytesPerSecond) > 0) {
            char byte;
            if (::recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                return false;
        }
    }
    return !stopping_;
}

void CuttingProxy::Accept() {
    while (!stopping_) {
        int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, client] { Relay(client); });
    }
}

void CuttingProxy::Relay(int client) {
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(upstream_);
    {
        std::lock_guard lock(mutex_);
        sockets_.push_back(client);
        sockets_.push_back(server);
    }
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        long long cutAfter = -1;
        int trickle = 0;
        char buffer[64 * 1024];
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        // Wakes at least every 200 ms to look at stopping_ even when both sides are silent.
        while (!stopping_ && ::poll(fds, 2, 200) >= 0) {
            if (fds[0].revents) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                std::string_view request(buffer, static_cast<std::size_t>(n));
                if (request.starts_with("GET ")) {
                    auto end = request.find(' ', 4);
                    std::string uri(request.substr(4, end - 4));
                    std::lock_guard lock(mutex_);
                    if (!armedUri_.empty() && uri == armedUri_) {
                        cutAfter = armedBytes_;
                        // Disarms the cut, so a retry of the same path goes through whole.
                        armedUri_.clear();
                    }
                    trickle = trickleRate_ > 0 && !tricklePrefix_.empty() &&
                                      uri.starts_with(tricklePrefix_)
                                  ? trickleRate_
                                  : 0;
                }
                if (!SendAll(server, buffer, static_cast<std::size_t>(n)))
                    break;
            }
            if (fds[1].revents) {
                ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                std::size_t send = static_cast<std::size_t>(n);
                // Counts down across reads: with 1000 armed, a first read of 600 passes and leaves
                // 400; a second read of 600 is trimmed to 400 and the connection ends. An armed
                // count of 0 cuts before any response byte is sent.
                bool cut = cutAfter >= 0 && static_cast<long long>(send) >= cutAfter;
                if (cut)
                    send = static_cast<std::size_t>(cutAfter);
                else if (cutAfter >= 0)
                    cutAfter -= n;
                if (trickle > 0) {
                    if (!SendSlowly(client, buffer, send, trickle))
                        break;
                } else {
                    SendAll(client, buffer, send);
                }
                if (cut) {
                    ++cuts_;
                    break;
                }
            }
        }
    }
    // Forgetting and closing the sockets under one lock keeps the destructor from shutting down a
    // descriptor number that was already closed and perhaps reused.
    std::lock_guard lock(mutex_);
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    std::erase(sockets_, client);
    std::erase(sockets_, server);
    ::close(client);
    ::close(server);
}
