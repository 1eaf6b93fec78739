#pragma once

// Real proxy daemons for integration tests: danted (SOCKS 4 and 5), microsocks (SOCKS 5 with a
// user and password), tinyproxy (HTTP CONNECT with Basic authentication and ConnectPort rules),
// squid (HTTP CONNECT with Basic through basic_ncsa_auth and NTLM through ntlm_fake_auth), a
// SOCKS 4a server on the Perl IO::Socket::Socks module, and a socat echo server as the relay
// target.
//
// Each daemon runs in its own process group on a free loopback port, with its configuration
// and logs in a temporary folder of its own; Stop (or the destructor) ends that process group
// and removes the folder. A daemon that is not installed makes Start fail with a message that
// names the package: tests assert on Start and never skip.
//
// Header-only; for tests only.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace krel::testsupport {

namespace daemons_detail {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(path.c_str(), mode);
}

// Output of a shell command (for dpkg -L), empty when it fails.
inline std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

inline bool IsExecutable(const std::filesystem::path& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0 &&
           std::filesystem::is_regular_file(path);
}

inline std::string CurrentUserName() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "root";
}

} // namespace daemons_detail

// The path of a program: on PATH, in the system folders, or among the files of its Debian
// package. Empty when it is not installed.
inline std::string FindProgram(const std::string& name, const std::string& package) {
    namespace fs = std::filesystem;
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream split(path);
        std::string item;
        while (std::getline(split, item, ':'))
            folders.push_back(item);
    }
    for (const char* f : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
        folders.emplace_back(f);
    for (const auto& folder : folders) {
        if (daemons_detail::IsExecutable(fs::path(folder) / name))
            return (fs::path(folder) / name).string();
    }
    std::stringstream files(daemons_detail::CommandOutput("dpkg -L " + package + " 2>/dev/null"));
    std::string line;
    while (std::getline(files, line)) {
        if (fs::path(line).filename() == name && daemons_detail::IsExecutable(line))
            return line;
    }
    return {};
}

// A port on 127.0.0.1 that was free a moment ago.
inline uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// True when something accepts TCP connections on 127.0.0.1:port.
inline bool PortAccepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// True when a process of the process group listens on 127.0.0.1:port (or on any address at
// that port): the listening socket's inode from /proc/net/tcp is among the group's descriptors.
// A port that another program took in the meantime is not mistaken for the daemon's.
inline bool GroupListensOn(pid_t group, uint16_t port) {
    namespace fs = std::filesystem;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // header
    std::vector<std::string> inodes;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        const size_t colon = local.find(':');
        if (state != "0A" || colon == std::string::npos)
            continue;
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port)
            inodes.push_back("socket:[" + inode + "]");
    }
    if (inodes.empty())
        return false;
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Field 5 of stat is the process group; the command name in field 2 may hold blanks.
        const std::string stat = daemons_detail::ReadFile(process.path() / "stat");
        const size_t end = stat.rfind(')');
        if (end == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(end + 1));
        std::string state;
        long parent = 0;
        long processGroup = 0;
        rest >> state >> parent >> processGroup;
        if (processGroup != group)
            continue;
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            const std::string target = fs::read_symlink(fd.path(), linkError).string();
            for (const auto& inode : inodes) {
                if (target == inode)
                    return true;
            }
        }
    }
    return false;
}

// One daemon: a child process in its own process group, its output in a log file.
class CDaemonProcess {
public:
    CDaemonProcess() = default;
    ~CDaemonProcess() { Stop(); }
    CDaemonProcess(const CDaemonProcess&) = delete;
    CDaemonProcess& operator=(const CDaemonProcess&) = delete;

    bool Start(const std::vector<std::string>& argv, const std::filesystem::path& output) {
        Stop();
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0)
            return false;
        m_pid = pid;
        return true;
    }

    // False once the process has ended.
    bool Running() {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    // Ends the process group: SIGTERM, then SIGKILL after five seconds.
    void Stop() {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(-m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Helpers of the daemon that are still in its group.
        ::kill(-m_pid, SIGKILL);
        m_pid = -1;
    }

    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Base of the daemons: a temporary folder, a port, start with retries on a port race.
class CProxyDaemon {
public:
    explicit CProxyDaemon(std::string kind) : m_kind(std::move(kind)) {
        char pattern[] = "/tmp/krel-daemon.XXXXXX";
        if (::mkdtemp(pattern))
            m_folder = pattern;
        // Daemons that drop their privileges (squid as root) must still reach their files.
        ::chmod(m_folder.c_str(), 0755);
    }
    virtual ~CProxyDaemon() {
        Stop();
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }
    CProxyDaemon(const CProxyDaemon&) = delete;
    CProxyDaemon& operator=(const CProxyDaemon&) = delete;

    uint16_t Port() const { return m_port; }
    const std::filesystem::path& Folder() const { return m_folder; }
    // Everything the daemon wrote to its output and log files, for failure messages and checks.
    std::string Output() const {
        std::string all = daemons_detail::ReadFile(m_folder / "output.log");
        for (const auto& name : LogFiles())
            all += daemons_detail::ReadFile(m_folder / name);
        return all;
    }
    virtual void Stop() { m_process.Stop(); }

protected:
    // The program, its arguments for the port, and any files to write before the start.
    virtual std::vector<std::string> Command(uint16_t port) = 0;
    virtual std::vector<std::string> LogFiles() const { return {}; }
    virtual void AfterStop() {}

    // Finds the program, then starts it on a free port and waits until it accepts connections.
    ::testing::AssertionResult Launch(const std::string& program, const std::string& package) {
        m_program = FindProgram(program, package);
        if (m_program.empty())
            return ::testing::AssertionFailure() << program << " is not installed (Debian package "
                                                 << package << "): run scripts/install-deps.sh";
        if (m_folder.empty())
            return ::testing::AssertionFailure() << "no temporary folder for " << m_kind;
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_port = FreeLoopbackPort();
            if (!m_process.Start(Command(m_port), m_folder / "output.log"))
                return ::testing::AssertionFailure() << "cannot start " << m_program;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < end && m_process.Running()) {
                if (PortAccepts(m_port) && GroupListensOn(m_process.Pid(), m_port))
                    return ::testing::AssertionSuccess();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            m_process.Stop();
            AfterStop();
        }
        return ::testing::AssertionFailure()
               << m_kind << " did not start on 127.0.0.1; its output:\n"
               << Output();
    }

    const std::string& Program() const { return m_program; }
    std::string m_kind;
    std::filesystem::path m_folder;
    uint16_t m_port = 0;
    CDaemonProcess m_process;

private:
    std::string m_program;
};

// danted: SOCKS 4 and SOCKS 5 without authentication, connects only from loopback.
class CDantedDaemon : public CProxyDaemon {
public:
    CDantedDaemon() : CProxyDaemon("danted") {}
    ::testing::AssertionResult Start() { return Launch("danted", "dante-server"); }

protected:
    std::vector<std::string> LogFiles() const override { return {"danted.log"}; }
    std::vector<std::string> Command(uint16_t port) override {
        const std::string user = daemons_detail::CurrentUserName();
        std::ostringstream conf;
        conf << "logoutput: " << (m_folder / "danted.log").string() << "\n"
             << "internal: 127.0.0.1 port = " << port << "\n"
             << "external: 127.0.0.1\n"
             << "socksmethod: none\n"
             << "clientmethod: none\n"
             << "user.privileged: " << user << "\n"
             << "user.unprivileged: " << user << "\n"
             << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: error\n}\n"
             << "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n"
             << "  log: connect error\n}\n";
        daemons_detail::WriteFile(m_folder / "danted.conf", conf.str(), 0644);
        return {Program(),
                "-f",
                (m_folder / "danted.conf").string(),
                "-p",
                (m_folder / "danted.pid").string(),
                "-N",
                "1"};
    }
};

// microsocks: SOCKS 5, with user and password authentication when a user is given.
class CMicrosocksDaemon : public CProxyDaemon {
public:
    CMicrosocksDaemon() : CProxyDaemon("microsocks") {}
    ::testing::AssertionResult Start(std::string user = {}, std::string password = {}) {
        m_user = std::move(user);
        m_password = std::move(password);
        return Launch("microsocks", "microsocks");
    }

protected:
    std::vector<std::string> Command(uint16_t port) override {
        std::vector<std::string> argv{Program(), "-i", "127.0.0.1", "-p", std::to_string(port)};
        if (!m_user.empty()) {
            for (const auto& a : {std::string("-u"), m_user, std::string("-P"), m_password})
                argv.push_back(a);
        }
        return argv;
    }

private:
    std::string m_user;
    std::string m_password;
};

// tinyproxy: HTTP proxy with optional Basic authentication and a list of ports that CONNECT
// may reach (none: every port).
class CTinyproxyDaemon : public CProxyDaemon {
public:
    CTinyproxyDaemon() : CProxyDaemon("tinyproxy") {}
    ::testing::AssertionResult Start(std::string user = {}, std::string password = {},
                                     std::vector<int> connectPorts = {}) {
        m_user = std::move(user);
        m_password = std::move(password);
        m_connectPorts = std::move(connectPorts);
        return Launch("tinyproxy", "tinyproxy");
    }

protected:
    std::vector<std::string> LogFiles() const override { return {"tinyproxy.log"}; }
    std::vector<std::string> Command(uint16_t port) override {
        std::ostringstream conf;
        conf << "Port " << port << "\n"
             << "Listen 127.0.0.1\n"
             << "Timeout 30\n"
             << "LogLevel Info\n"
             << "LogFile \"" << (m_folder / "tinyproxy.log").string() << "\"\n"
             << "PidFile \"" << (m_folder / "tinyproxy.pid").string() << "\"\n"
             << "MaxClients 20\n"
             << "Allow 127.0.0.1\n";
        if (!m_user.empty())
            conf << "BasicAuth " << m_user << " " << m_password << "\n";
        for (int p : m_connectPorts)
            conf << "ConnectPort " << p << "\n";
        daemons_detail::WriteFile(m_folder / "tinyproxy.conf", conf.str(), 0644);
        return {Program(), "-d", "-c", (m_folder / "tinyproxy.conf").string()};
    }

private:
    std::string m_user;
    std::string m_password;
    std::vector<int> m_connectPorts;
};

// squid: CONNECT only for authenticated users, with Basic (basic_ncsa_auth over an htpasswd
// file made by htpasswd) and/or NTLM (ntlm_fake_auth, which accepts any account). With
// onlyUser set, every other authenticated user is challenged again with 407.
struct SquidOptions {
    std::vector<std::pair<std::string, std::string>> basicUsers;
    bool ntlm = false;
    std::string onlyUser;
};

class CSquidDaemon : public CProxyDaemon {
public:
    CSquidDaemon() : CProxyDaemon("squid") {
        static int counter = 0;
        m_service = "krel" + std::to_string(::getpid()) + "x" + std::to_string(++counter);
    }
    ~CSquidDaemon() override {
        Stop();
        AfterStop();
    }

    ::testing::AssertionResult Start(SquidOptions options) {
        m_options = std::move(options);
        if (!m_options.basicUsers.empty()) {
            const std::string htpasswd = FindProgram("htpasswd", "apache2-utils");
            if (htpasswd.empty())
                return ::testing::AssertionFailure()
                       << "htpasswd is not installed (Debian package apache2-utils)";
            bool first = true;
            for (const auto& [user, password] : m_options.basicUsers) {
                CDaemonProcess tool;
                std::vector<std::string> argv{htpasswd, first ? "-bc" : "-b",
                                              (m_folder / "htpasswd").string(), user, password};
                first = false;
                if (!tool.Start(argv, m_folder / "htpasswd.log"))
                    return ::testing::AssertionFailure() << "cannot run htpasswd";
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (tool.Running() && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::chmod((m_folder / "htpasswd").c_str(), 0644);
        }
        m_basicHelper = FindProgram("basic_ncsa_auth", "squid");
        m_ntlmHelper = FindProgram("ntlm_fake_auth", "squid");
        if ((!m_options.basicUsers.empty() && m_basicHelper.empty()) ||
            (m_options.ntlm && m_ntlmHelper.empty()))
            return ::testing::AssertionFailure() << "squid's authentication helpers are missing";
        return Launch("squid", "squid");
    }

    std::string AccessLog() const { return daemons_detail::ReadFile(m_folder / "access.log"); }

protected:
    std::vector<std::string> LogFiles() const override { return {"cache.log"}; }
    std::vector<std::string> Command(uint16_t port) override {
        const auto f = [&](const char* name) { return (m_folder / name).string(); };
        std::ostringstream conf;
        conf << "http_port 127.0.0.1:" << port << "\n"
             << "visible_hostname krel-test\n"
             << "pid_filename " << f("squid.pid") << "\n"
             << "cache_log " << f("cache.log") << "\n"
             << "access_log stdio:" << f("access.log") << "\n"
             << "cache deny all\n"
             << "cache_mem 8 MB\n"
             << "memory_cache_shared off\n"
             << "coredump_dir " << m_folder.string() << "\n"
             << "netdb_filename none\n"
             << "icp_port 0\n"
             << "htcp_port 0\n"
             << "shutdown_lifetime 0 seconds\n";
        if (::geteuid() == 0) {
            // squid refuses to run as root; its files must be writable by the user it takes.
            conf << "cache_effective_user nobody\n";
            if (const passwd* pw = ::getpwnam("nobody");
                pw != nullptr && ::chown(m_folder.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                ADD_FAILURE() << "cannot hand " << m_folder << " to the user nobody";
        }
        if (m_options.ntlm)
            conf << "auth_param ntlm program " << m_ntlmHelper << "\n"
                 << "auth_param ntlm children 2\n";
        if (!m_options.basicUsers.empty())
            conf << "auth_param basic program " << m_basicHelper << " " << f("htpasswd") << "\n"
                 << "auth_param basic children 2\n"
                 << "auth_param basic realm krel-test\n";
        conf << "acl authed proxy_auth REQUIRED\n";
        if (!m_options.onlyUser.empty())
            conf << "acl onlyuser proxy_auth " << m_options.onlyUser << "\n"
                 << "http_access deny !onlyuser\n";
        conf << "http_access allow authed\n"
             << "http_access deny all\n";
        daemons_detail::WriteFile(m_folder / "squid.conf", conf.str(), 0644);
        return {Program(), "-N", "-n", m_service, "-f", f("squid.conf")};
    }
    void AfterStop() override {
        // Shared memory segments that a killed squid leaves behind, named after the service.
        std::error_code ignored;
        for (const char* segment : {"cf__metadata.shm", "cf__queues.shm", "cf__readers.shm"})
            std::filesystem::remove(std::filesystem::path("/dev/shm") / (m_service + "-" + segment),
                                    ignored);
    }

private:
    SquidOptions m_options;
    std::string m_service;
    std::string m_basicHelper;
    std::string m_ntlmHelper;
};

// A SOCKS 4 server with the 4a extension (host names resolved by the server), on the Perl
// IO::Socket::Socks module. danted answers 4a requests as plain SOCKS 4 addresses, so the
// extension is tested against this server. It logs "CONNECT host:port" for every request.
class CSocks4aDaemon : public CProxyDaemon {
public:
    CSocks4aDaemon() : CProxyDaemon("SOCKS 4a server") {}
    ::testing::AssertionResult Start() {
        const std::string module =
            daemons_detail::CommandOutput("perl -MIO::Socket::Socks -e 'print qq(ok)' 2>/dev/null");
        if (module != "ok")
            return ::testing::AssertionFailure()
                   << "the Perl module IO::Socket::Socks is not installed (Debian package "
                      "libio-socket-socks-perl): run scripts/install-deps.sh";
        return Launch("perl", "perl-base");
    }

protected:
    std::vector<std::string> Command(uint16_t port) override {
        static const char* script = R"PERL(
use strict; use warnings;
use IO::Socket::Socks qw(:constants $SOCKS_ERROR);
use IO::Socket::INET; use IO::Select;
$SIG{CHLD} = 'IGNORE';
$| = 1;
my $server = IO::Socket::Socks->new(SocksVersion => 4, SocksResolve => 1,
    ProxyAddr => '127.0.0.1', ProxyPort => $ARGV[0], Listen => 10, ReuseAddr => 1)
    or die $SOCKS_ERROR;
while (1) {
    my $client = $server->accept() or next;
    my $pid = fork();
    if (!defined $pid || $pid) { close $client; next; }
    my ($cmd, $host, $port) = @{$client->command()};
    print "CONNECT $host:$port\n";
    my $target = IO::Socket::INET->new(PeerHost => $host, PeerPort => $port, Timeout => 10);
    if (!$target) { $client->command_reply(REQUEST_FAILED, '0.0.0.0', 0); exit 0; }
    $client->command_reply(REQUEST_GRANTED, $target->sockhost, $target->sockport);
    my $select = IO::Select->new($client, $target);
    while (my @ready = $select->can_read()) {
        for my $s (@ready) {
            my $n = sysread($s, my $data, 65536);
            exit 0 unless $n;
            my $out = $s == $client ? $target : $client;
            my $off = 0;
            while ($off < $n) { my $w = syswrite($out, $data, $n - $off, $off); exit 0 unless $w; $off += $w; }
        }
    }
    exit 0;
}
)PERL";
        daemons_detail::WriteFile(m_folder / "socks4a.pl", script, 0644);
        return {Program(), (m_folder / "socks4a.pl").string(), std::to_string(port)};
    }
};

// socat echo server: every connection gets its own bytes back.
class CEchoDaemon : public CProxyDaemon {
public:
    CEchoDaemon() : CProxyDaemon("socat echo server") {}
    ::testing::AssertionResult Start() { return Launch("socat", "socat"); }

protected:
    std::vector<std::string> Command(uint16_t port) override {
        return {Program(), "-T", "30",
                "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"};
    }
};

} // namespace krel::testsupport
