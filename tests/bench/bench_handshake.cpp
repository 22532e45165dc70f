// What a link's TLS handshake costs: both sides in one process over a
// socketpair, with the keys and settings the app uses. Prints the median and
// 90th percentile wall time of a whole handshake and the CPU both sides spent
// on it. A real link adds one network round trip (TLS 1.3 takes one more
// than a plain hello) and the identity message, which is one small record.
// Usage: bench_handshake [ROUNDS (default 300)]
#include "security/DeviceKey.h"
#include "security/TlsChannel.h"
#include "security/TlsContext.h"

#include <openssl/evp.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace quillora;

namespace {

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::shared_ptr<TlsContext> contextWithNewKey()
{
    auto key = std::make_shared<DeviceKey>(EvpKeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")));
    return TlsContext::make(key, nullptr);
}

// One handshake, both sides driven in turn until both are done (bounded).
bool handshakeOnce(const std::shared_ptr<TlsContext> &clientContext,
                   const std::shared_ptr<TlsContext> &serverContext)
{
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    bool done = false;
    {
        TlsChannel client(clientContext, fds[0], TlsChannel::Role::Client);
        TlsChannel server(serverContext, fds[1], TlsChannel::Role::Server);
        for (int step = 0; step < 100 && !done; ++step) {
            const TlsChannel::Status a = client.handshake();
            const TlsChannel::Status b = server.handshake();
            if (a == TlsChannel::Status::Failed || b == TlsChannel::Status::Failed)
                break;
            done = a == TlsChannel::Status::Done && b == TlsChannel::Status::Done;
        }
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return done;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::clamp(std::atoi(argv[1]), 10, 100000) : 300;
    const auto clientContext = contextWithNewKey();
    const auto serverContext = contextWithNewKey();
    if (!clientContext || !serverContext) {
        std::fprintf(stderr, "could not make the TLS contexts\n");
        return 1;
    }
    handshakeOnce(clientContext, serverContext); // warm-up: first use loads the providers
    std::vector<double> wall;
    wall.reserve(std::size_t(rounds));
    const double cpuBefore = cpuSeconds();
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (!handshakeOnce(clientContext, serverContext)) {
            std::fprintf(stderr, "handshake %d failed\n", round);
            return 1;
        }
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const double cpuPerHandshake = (cpuSeconds() - cpuBefore) * 1000 / rounds;
    std::printf("TLS handshake, both sides in one process, %d rounds: median %.2f ms, 90th percentile %.2f ms; "
                "CPU %.2f ms per handshake (both sides)\n",
                rounds, percentile(wall, 0.5), percentile(wall, 0.9), cpuPerHandshake);
    return 0;
}
