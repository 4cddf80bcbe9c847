#include "support/OsTestTools.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#ifndef _WIN32
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

extern char** environ;
#endif

namespace {

#ifdef _WIN32
constexpr char PathListSeparator = ';';
#else
constexpr char PathListSeparator = ':';
#endif

} // namespace

bool RunningAsRoot() {
#ifdef _WIN32
    return false;
#else
    return geteuid() == 0;
#endif
}

bool HaveProgram(const std::string& AName) {
    const char* Path = std::getenv("PATH");
    const std::string Dirs = Path != nullptr ? Path : "/usr/bin:/bin";
    size_t From = 0;
    while (From <= Dirs.size()) {
        const size_t To = Dirs.find(PathListSeparator, From);
        const std::string Dir =
            Dirs.substr(From, To == std::string::npos ? std::string::npos : To - From);
        if (!Dir.empty()) {
            std::error_code Ec;
            const std::filesystem::path P = std::filesystem::path(Dir) / AName;
            const auto Perms = std::filesystem::status(P, Ec).permissions();
            if (!Ec && std::filesystem::is_regular_file(P, Ec) &&
                (Perms & (std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                          std::filesystem::perms::others_exec)) != std::filesystem::perms::none) {
                return true;
            }
        }
        if (To == std::string::npos) {
            break;
        }
        From = To + 1;
    }
    return false;
}

#ifndef _WIN32

std::string RunTshark(const std::vector<std::string>& AArgs) {
    int Pipe[2];
    if (pipe(Pipe) != 0) {
        return {};
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> Words{"tshark"};
    Words.insert(Words.end(), AArgs.begin(), AArgs.end());
    std::vector<char*> Argv;
    for (std::string& W : Words) {
        Argv.push_back(W.data());
    }
    Argv.push_back(nullptr);
    pid_t Pid = 0;
    const int Rc = posix_spawnp(&Pid, "tshark", &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    std::string Out;
    if (Rc == 0) {
        char Buf[8192];
        ssize_t N;
        while ((N = read(Pipe[0], Buf, sizeof Buf)) > 0) {
            Out.append(Buf, static_cast<size_t>(N));
        }
        int Status = 0;
        waitpid(Pid, &Status, 0);
    }
    close(Pipe[0]);
    return Out;
}

struct TFileSizeLimit::TSaved {
    rlimit Old{};
    struct sigaction OldAction = {};
};

TFileSizeLimit::TFileSizeLimit(uint64_t ABytes, TFileSizeSignal ASignal)
    : m_Saved(std::make_unique<TSaved>()) {
    sigaction(SIGXFSZ, nullptr, &m_Saved->OldAction);
    if (ASignal == TFileSizeSignal::Ignored) {
        // The write beyond the limit fails instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
    }
    getrlimit(RLIMIT_FSIZE, &m_Saved->Old);
    rlimit L = m_Saved->Old;
    L.rlim_cur = static_cast<rlim_t>(ABytes);
    m_bOk = setrlimit(RLIMIT_FSIZE, &L) == 0;
}

TFileSizeLimit::~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_Saved->Old);
    sigaction(SIGXFSZ, &m_Saved->OldAction, nullptr);
}

void DefaultFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_DFL);
}

bool MakeFifo(const std::string& APath) {
    return ::mkfifo(APath.c_str(), 0600) == 0;
}

bool MakeNullDeviceNode(const std::string& APath) {
#ifdef __linux__
    return ::mknod(APath.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
#else
    (void)APath;
    return false;
#endif
}

struct TFolderTakingNoNewFile::TSaved {
    std::string Path;
    mode_t OldMode = 0;
    bool ModeChanged = false;
#ifdef __linux__
    __user_cap_header_struct Header{};
    __user_cap_data_struct Caps[_LINUX_CAPABILITY_U32S_3]{};
    bool CapsDropped = false;
#endif
};

TFolderTakingNoNewFile::TFolderTakingNoNewFile(const std::string& APath)
    : m_Saved(std::make_unique<TSaved>()) {
    m_Saved->Path = APath;
    struct stat St {};
    if (::stat(APath.c_str(), &St) != 0) {
        return;
    }
    m_Saved->OldMode = St.st_mode & 07777;
    if (::chmod(APath.c_str(), m_Saved->OldMode & ~mode_t{0222}) != 0) {
        return;
    }
    m_Saved->ModeChanged = true;
    if (::geteuid() == 0) {
#ifdef __linux__
        // The right to pass over file permissions (CAP_DAC_OVERRIDE) leaves the effective set of
        // this thread only; the permitted set keeps it, so it can be taken back.
        m_Saved->Header.version = _LINUX_CAPABILITY_VERSION_3;
        m_Saved->Header.pid = 0;
        if (::syscall(SYS_capget, &m_Saved->Header, m_Saved->Caps) != 0) {
            return;
        }
        __user_cap_data_struct Less[_LINUX_CAPABILITY_U32S_3];
        std::memcpy(Less, m_Saved->Caps, sizeof(Less));
        Less[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
        if (::syscall(SYS_capset, &m_Saved->Header, Less) != 0) {
            return;
        }
        m_Saved->CapsDropped = true;
#else
        return;
#endif
    }
    // Proof that the folder really refuses a new file.
    const std::string Probe = APath + "/.probe";
    const int Fd = ::open(Probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (Fd >= 0) {
        ::close(Fd);
        ::unlink(Probe.c_str());
        return;
    }
    m_bOk = errno == EACCES;
}

TFolderTakingNoNewFile::~TFolderTakingNoNewFile() {
#ifdef __linux__
    if (m_Saved->CapsDropped) {
        ::syscall(SYS_capset, &m_Saved->Header, m_Saved->Caps);
    }
#endif
    if (m_Saved->ModeChanged) {
        ::chmod(m_Saved->Path.c_str(), m_Saved->OldMode);
    }
}

struct TNoFreeDescriptors::TSaved {
    rlimit Old{};
};

TNoFreeDescriptors::TNoFreeDescriptors() : m_Saved(std::make_unique<TSaved>()) {
    const int Lowest = ::dup(0);
    if (Lowest < 0) {
        return;
    }
    ::close(Lowest);
    getrlimit(RLIMIT_NOFILE, &m_Saved->Old);
    rlimit L = m_Saved->Old;
    L.rlim_cur = static_cast<rlim_t>(Lowest);
    m_bOk = setrlimit(RLIMIT_NOFILE, &L) == 0;
}

TNoFreeDescriptors::~TNoFreeDescriptors() {
    if (m_bOk) {
        setrlimit(RLIMIT_NOFILE, &m_Saved->Old);
    }
}

TStampedUdpReceiver::TStampedUdpReceiver() {
    m_iFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (m_iFd < 0) {
        return;
    }
    const int On = 1;
    ::setsockopt(m_iFd, SOL_SOCKET, SO_TIMESTAMPNS, &On, sizeof(On));
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof(A);
    if (::bind(m_iFd, reinterpret_cast<sockaddr*>(&A), L) == 0 &&
        ::getsockname(m_iFd, reinterpret_cast<sockaddr*>(&A), &L) == 0) {
        m_wPort = ntohs(A.sin_port);
    }
}

TStampedUdpReceiver::~TStampedUdpReceiver() {
    if (m_iFd >= 0) {
        ::close(m_iFd);
    }
}

const std::vector<std::pair<double, std::string>>& TStampedUdpReceiver::Take() {
    if (m_iFd < 0) {
        return m_Got;
    }
    for (;;) {
        char Buf[2048];
        char Control[256];
        iovec Io{Buf, sizeof(Buf)};
        msghdr M{};
        M.msg_iov = &Io;
        M.msg_iovlen = 1;
        M.msg_control = Control;
        M.msg_controllen = sizeof(Control);
        const ssize_t N = ::recvmsg(m_iFd, &M, MSG_DONTWAIT);
        if (N < 0) {
            return m_Got;
        }
        double Ms = -1;
        for (cmsghdr* C = CMSG_FIRSTHDR(&M); C != nullptr; C = CMSG_NXTHDR(&M, C)) {
            if (C->cmsg_level == SOL_SOCKET && C->cmsg_type == SCM_TIMESTAMPNS) {
                timespec T;
                std::memcpy(&T, CMSG_DATA(C), sizeof(T));
                Ms = static_cast<double>(T.tv_sec) * 1000.0 + static_cast<double>(T.tv_nsec) / 1e6;
            }
        }
        m_Got.emplace_back(Ms, std::string(Buf, static_cast<size_t>(N)));
    }
}

TUnansweredTcpHost::TUnansweredTcpHost() {
    m_iListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof(A);
    // A backlog of 0 lets one connection complete; the next SYNs find the queue full.
    if (m_iListener < 0 || ::bind(m_iListener, reinterpret_cast<sockaddr*>(&A), Len) != 0 ||
        ::listen(m_iListener, 0) != 0 ||
        ::getsockname(m_iListener, reinterpret_cast<sockaddr*>(&A), &Len) != 0) {
        return;
    }
    for (int i = 0; i < 8; ++i) {
        const int C = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (C < 0) {
            return;
        }
        m_Fillers.push_back(C);
        ::connect(C, reinterpret_cast<sockaddr*>(&A), sizeof(A));
        pollfd P{C, POLLOUT, 0};
        if (::poll(&P, 1, 200) == 0) {
            m_wPort = ntohs(A.sin_port);
            return;
        }
    }
}

TUnansweredTcpHost::~TUnansweredTcpHost() {
    for (int C : m_Fillers) {
        ::close(C);
    }
    if (m_iListener >= 0) {
        ::close(m_iListener);
    }
}

TNonReadingTcpServer::TNonReadingTcpServer() {
    m_iListener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int Small = 4096;
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof(A);
    // The accepted socket takes its receive buffer from the listener.
    if (m_iListener < 0 ||
        ::setsockopt(m_iListener, SOL_SOCKET, SO_RCVBUF, &Small, sizeof(Small)) != 0 ||
        ::bind(m_iListener, reinterpret_cast<sockaddr*>(&A), Len) != 0 ||
        ::listen(m_iListener, 1) != 0 ||
        ::getsockname(m_iListener, reinterpret_cast<sockaddr*>(&A), &Len) != 0) {
        return;
    }
    m_wPort = ntohs(A.sin_port);
}

TNonReadingTcpServer::~TNonReadingTcpServer() {
    if (m_iClient >= 0) {
        ::close(m_iClient);
    }
    if (m_iListener >= 0) {
        ::close(m_iListener);
    }
}

bool TNonReadingTcpServer::Accept() {
    pollfd P{m_iListener, POLLIN, 0};
    if (m_iListener < 0 || ::poll(&P, 1, 5000) <= 0) {
        return false;
    }
    m_iClient = ::accept(m_iListener, nullptr, nullptr);
    return m_iClient >= 0 && ::fcntl(m_iClient, F_SETFL, O_NONBLOCK) == 0;
}

bool TNonReadingTcpServer::Ended() {
    char Buf[65536];
    for (;;) {
        const ssize_t N = ::recv(m_iClient, Buf, sizeof(Buf), 0);
        if (N == 0 || (N < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return true;
        }
        if (N < 0) {
            return false;
        }
    }
}

#else // Windows: no tshark run, no resource limits, no kernel time stamps.

std::string RunTshark(const std::vector<std::string>&) {
    return {};
}

struct TFileSizeLimit::TSaved {};
TFileSizeLimit::TFileSizeLimit(uint64_t, TFileSizeSignal) {}
void DefaultFileSizeSignal() {}
TFileSizeLimit::~TFileSizeLimit() = default;

bool MakeFifo(const std::string&) {
    return false;
}
bool MakeNullDeviceNode(const std::string&) {
    return false;
}

struct TFolderTakingNoNewFile::TSaved {};
TFolderTakingNoNewFile::TFolderTakingNoNewFile(const std::string&) {}
TFolderTakingNoNewFile::~TFolderTakingNoNewFile() = default;

struct TNoFreeDescriptors::TSaved {};
TNoFreeDescriptors::TNoFreeDescriptors() {}
TNoFreeDescriptors::~TNoFreeDescriptors() = default;

TStampedUdpReceiver::TStampedUdpReceiver() {}
TStampedUdpReceiver::~TStampedUdpReceiver() {}
const std::vector<std::pair<double, std::string>>& TStampedUdpReceiver::Take() {
    return m_Got;
}

// The tests that need these two skip on Windows: a full accept queue there refuses at once.
TUnansweredTcpHost::TUnansweredTcpHost() {}
TUnansweredTcpHost::~TUnansweredTcpHost() {}
TNonReadingTcpServer::TNonReadingTcpServer() {}
TNonReadingTcpServer::~TNonReadingTcpServer() {}
bool TNonReadingTcpServer::Accept() {
    return false;
}
bool TNonReadingTcpServer::Ended() {
    return false;
}

#endif

TTempFolder::TTempFolder() {
    // A random name, made with create_directory, which fails when the name is taken: the folder
    // is ours alone.
    std::error_code Ec;
    const std::filesystem::path Base = std::filesystem::temp_directory_path(Ec);
    if (Ec) {
        return;
    }
    std::random_device Seed;
    std::mt19937_64 Random(Seed());
    for (int Try = 0; Try < 100; ++Try) {
        const std::filesystem::path P = Base / ("korbex-test-" + std::to_string(Random()));
        if (std::filesystem::create_directory(P, Ec)) {
            std::filesystem::permissions(P, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, Ec);
            m_sPath = P.string();
            return;
        }
    }
}

TTempFolder::~TTempFolder() {
    if (!m_sPath.empty()) {
        std::error_code Ec;
        std::filesystem::remove_all(m_sPath, Ec);
    }
}
