// A throwaway PostgreSQL cluster for the backend tests, run by ctest as a fixture:
//   vekt_pg_cluster start STATE   initdb into a fresh temp directory, start the server on a free
//                                 loopback port, write the admin URL (first line) and the cluster
//                                 directory (second line) to STATE
//   vekt_pg_cluster stop STATE    stop that server and remove its directory and STATE
// The server refuses to run as root, so as root the cluster belongs to the "postgres" system user
// (which Debian's postgresql package creates) and its programs run under that user.
#include <arpa/inet.h>
#include <glob.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct RunAs {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

std::optional<RunAs> ServerUser() {
  RunAs who;
  if (geteuid() != 0) return who;
  const passwd* pw = getpwnam("postgres");
  if (pw == nullptr) {
    std::fprintf(stderr, "running as root and there is no \"postgres\" user to run the server as\n");
    return std::nullopt;
  }
  who.switch_user = true;
  who.uid = pw->pw_uid;
  who.gid = pw->pw_gid;
  who.name = pw->pw_name;
  return who;
}

// The newest installed server's bin directory.
std::optional<std::string> BinDir() {
  glob_t found{};
  std::vector<std::string> dirs;
  if (glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) dirs.emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  if (dirs.empty()) return std::nullopt;
  std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(19)) < std::stoi(b.substr(19));  // after "/usr/lib/postgresql/"
  });
  return std::filesystem::path(dirs.back()).parent_path().string();
}

// Runs a program (no shell) as `who`; returns its exit status.
int Run(const RunAs& who, const std::vector<std::string>& argv) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (who.switch_user) {
      if (initgroups(who.name.c_str(), who.gid) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0)
        _exit(126);
    }
    // The build directory may not be open to the server's user; the programs must not start there.
    if (chdir("/tmp") != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // Every step of the cluster's set-up ends within 100 s (pg_ctl's own waits are 60 s);
  // a program that hangs past that is killed, so no test waits on it forever.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  pollfd ready{pidfd, POLLIN, 0};
  if (pidfd < 0 || poll(&ready, 1, 100'000) != 1) kill(child, SIGKILL);
  if (pidfd >= 0) close(pidfd);
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  return reaped == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

int Stop(const std::string& state);

int Start(const std::string& state) {
  Stop(state);  // a cluster left behind by an interrupted run
  const auto who = ServerUser();
  const auto bin = BinDir();
  if (!who) return 1;
  if (!bin) {
    std::fprintf(stderr, "no PostgreSQL server under /usr/lib/postgresql (package postgresql)\n");
    return 1;
  }
  // Under /tmp, so that the server's user can reach it whatever the build directory's parents allow.
  std::string dir = "/tmp/vekt-pg-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return 1;
  if (who->switch_user && chown(dir.c_str(), who->uid, who->gid) != 0) return 1;
  const std::string data = dir + "/data";
  if (Run(*who, {*bin + "/initdb", "-D", data, "-U", "vekt", "-A", "trust", "-E", "UTF8", "--locale=C",
                 "--no-sync"}) != 0) {
    std::fprintf(stderr, "initdb failed\n");
    return 1;
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreePort();
    const std::string options = "-p " + std::to_string(port) + " -k " + dir +
                                " -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off"
                                " -c full_page_writes=off -c max_connections=200";
    if (Run(*who, {*bin + "/pg_ctl", "-D", data, "-l", dir + "/server.log", "-o", options, "-w", "-t", "60",
                   "start"}) == 0) {
      std::ofstream out(state, std::ios::trunc);
      out << "postgresql://vekt@127.0.0.1:" << port << "/postgres\n" << dir << "\n";
      return out ? 0 : 1;
    }
  }
  std::fprintf(stderr, "the PostgreSQL server did not start; see %s/server.log\n", dir.c_str());
  return 1;
}

int Stop(const std::string& state) {
  std::ifstream in(state);
  std::string url;
  std::string dir;
  if (!std::getline(in, url) || !std::getline(in, dir) || dir.rfind("/tmp/vekt-pg-", 0) != 0) return 0;
  const auto who = ServerUser();
  const auto bin = BinDir();
  int rc = 0;
  if (who && bin) rc = Run(*who, {*bin + "/pg_ctl", "-D", dir + "/data", "-m", "fast", "-w", "stop"});
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::remove(state, ec);
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s start|stop STATE_FILE\n", argv[0]);
    return 2;
  }
  const std::string verb = argv[1];
  if (verb == "start") return Start(argv[2]);
  if (verb == "stop") return Stop(argv[2]);
  return 2;
}
