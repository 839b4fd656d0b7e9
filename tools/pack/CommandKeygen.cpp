// aot-pack keygen: a new Ed25519 key pair for signing hot-update modules.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PackCommand.h"
#include "core/File.h"
#include "runtime/PrivateKey.h"

namespace {

// Owner-only before the first byte lands: the key is never readable by others, not even
// while an existing file is being replaced.
void WritePrivate(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw core::IoError("cannot write " + path + ": " + std::strerror(errno));
    int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    for (std::size_t done = 0; error == 0 && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            error = n == 0 ? EIO : errno;
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw core::IoError("cannot write " + path + ": " + std::strerror(error));
}

int RunKeygen(const pack::Arguments& args) {
    bool force = false;
    std::vector<std::string> files;
    for (const auto& a : args) {
        if (a == "--force")
            force = true;
        else if (a.starts_with("--"))
            throw pack::UsageError("unknown option " + a);
        else
            files.push_back(a);
    }
    if (files.size() != 2)
        throw pack::UsageError("needs a private and a public key file");
    // Overwriting a key would silently orphan every module signed with it.
    if (!force && (core::File::Exists(files[0]) || core::File::Exists(files[1])))
        throw core::IoError("key file exists (use --force to replace it): " +
                            (core::File::Exists(files[0]) ? files[0] : files[1]));
    auto key = runtime::PrivateKey::Generate();
    WritePrivate(files[0], key.ToPem());
    core::File::WriteAllBytes(files[1], key.Public().ToPem());
    return 0;
}

const pack::Registration kKeygen{"keygen", "PRIVATE_KEY_OUT PUBLIC_KEY_OUT [--force]", &RunKeygen};

}  // namespace
