// CuttingProxy: a loopback TCP proxy in front of a real server that cuts connections on
// purpose. Armed with a path and a byte count, it closes the connection carrying the next
// response to a request for that path once that many response bytes went through (headers
// included). Everything else it relays as it is. Threads of its own; stopped by the
// destructor.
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
    int cuts() const { return cuts_; }

  private:
    void Accept();
    void Relay(int client);

    int upstream_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> cuts_{0};
    std::mutex mutex_;
    std::string armedUri_;
    long long armedBytes_ = 0;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};
