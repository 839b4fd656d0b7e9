// CuttingProxy: a loopback TCP proxy in front of a real server that cuts connections on
// purpose. Armed with a path and a byte count, it closes the connection carrying the next
// response to a request for that path once that many response bytes went through (headers
// included). Set to trickle, it relays each response to a request whose path begins with a
// prefix at a few bytes a second, as a server that is slow but never stalls. Everything else
// it relays as it is. Threads of its own; stopped by the destructor.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CuttingProxy {
  public:
    explicit CuttingProxy(int upstreamPort);
    ~CuttingProxy();

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void CutNext(std::string uri, long long afterBytes);
    // From now on, for every request whose path begins with `uriPrefix`.
    void Trickle(std::string uriPrefix, int bytesPerSecond);
    int cuts() const { return cuts_; }

  private:
    void Accept();
    void Relay(int client);
    // False once the client went away or the proxy stops.
    bool SendSlowly(int client, const char* data, std::size_t size, int bytesPerSecond);

    int upstream_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> cuts_{0};
    std::mutex mutex_;
    std::string armedUri_;
    long long armedBytes_ = 0;
    std::string tricklePrefix_;
    int trickleRate_ = 0;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};
