// Start-up as the user sees it: from the exec of a program to its first
// frame on the screen, for tovi and for a bare main window of the same size
// with one label (startup_bare), runs interleaved. Each program starts on a
// private Xvfb; the X server's damage reports say when the window's pixels
// are all on the screen. Then each one's memory once its window is up and
// settled, tovi-audio's apart.
// Run: bench_startup [runs] [settle ms] [tovi]   (tovi: another build's, to
// compare; this build's by default)
// Sound goes to $PULSE_SERVER, or to a private PulseAudio server started here.
// Where tovi's own start goes comes from the trace it writes when
// TOVI_STARTUP_TRACE names a file (app/main.cpp).

#include "benchsupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

// Both windows are the form's size; the screen holds them whole.
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 902;
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr double kFrameTimeoutMs = 15000;

// The clock of tovi's trace too.
double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void sleepMs(int ms)
{
    const timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// A private X server: Xvfb with one screen, its display name.
class Xvfb
{
public:
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen =
                std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
                   screen.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        const ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        if (n <= 0)
            return false;
        display_ = ":" + std::to_string(std::atoi(buf));
        return true;
    }
    ~Xvfb()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The kB of a /proc/PID/status field (VmRSS, VmHWM); -1 when gone.
long statusKb(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

// The children of `pid` (tovi-audio under tovi).
std::vector<pid_t> children(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    pid_t child;
    while (in >> child)
        out.push_back(child);
    return out;
}

struct Program
{
    std::string label;
    std::string path;
    std::string argument; // none if empty
    bool helper = false;  // starts a helper process (tovi-audio)
};

struct Run
{
    bool ok = false;
    double frameMs = 0;  // exec -> every pixel of the window drawn
    double helperMs = -1; // exec -> a child process exists (tovi-audio)
    long rssKb = -1;
    long helperRssKb = -1;
    std::vector<std::pair<std::string, double>> steps; // tovi's trace: step, ms since exec
};

// Watches the root window's damage: in Xvfb every window draws into the
// screen, so each of its paints shows up there. Counted from the moment a
// window is mapped, so that the root's background coming back where the
// last window was never counts.
class DamageWatch
{
public:
    bool open(const std::string &display)
    {
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_)
            return false;
        int error;
        if (!XDamageQueryExtension(dpy_, &damageEvent_, &error))
            return false;
        damage_ = XDamageCreate(dpy_, DefaultRootWindow(dpy_), XDamageReportRawRectangles);
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        XSync(dpy_, False);
        return true;
    }
    ~DamageWatch()
    {
        if (dpy_)
            XCloseDisplay(dpy_);
    }

    // Forgets what was drawn so far, and waits for the next window.
    void reset()
    {
        XSync(dpy_, False);
        drain(nullptr);
        covered_.assign(std::size_t(kScreenWidth) * kScreenHeight, 0);
        coveredCount_ = 0;
        mapped_ = false;
    }

    // Reads the damage reports that arrived; true once the pixels drawn since
    // reset() add up to a whole window.
    bool drain(double *when)
    {
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == MapNotify)
                mapped_ = true;
            if (e.type != damageEvent_ + XDamageNotify || !mapped_ || covered_.empty())
                continue;
            const auto &d = reinterpret_cast<const XDamageNotifyEvent &>(e);
            mark(d.area.x, d.area.y, d.area.width, d.area.height);
        }
        if (when && coveredCount_ >= std::size_t(kWindowWidth) * kWindowHeight) {
            *when = nowMs();
            return true;
        }
        return false;
    }

    int fd() const { return ConnectionNumber(dpy_); }

private:
    void mark(int x, int y, int w, int h)
    {
        const int x0 = std::max(0, x), y0 = std::max(0, y);
        const int x1 = std::min(kScreenWidth, x + w), y1 = std::min(kScreenHeight, y + h);
        for (int row = y0; row < y1; ++row)
            for (int col = x0; col < x1; ++col) {
                unsigned char &c = covered_[std::size_t(row) * kScreenWidth + col];
                coveredCount_ += !c;
                c = 1;
            }
    }

    Display *dpy_ = nullptr;
    int damageEvent_ = 0;
    Damage damage_ = 0;
    std::vector<unsigned char> covered_;
    std::size_t coveredCount_ = 0;
    bool mapped_ = false;
};

struct Setup
{
    std::string display;
    fs::path work;    // scratch folder of this bench
    fs::path testDir; // the working directory: the test's pictures
};

// Starts `program` with a fresh data folder (no journal of an earlier run),
// waits for its first whole frame and, when `settleMs` > 0, for its memory
// after that long; then ends it as a logout would (SIGTERM).
Run runOnce(DamageWatch &screen, const Setup &setup, const Program &program, int settleMs)
{
    static int serial = 0;
    ++serial;
    const fs::path data = setup.work / ("data-" + std::to_string(serial));
    const std::string trace = (setup.work / ("trace-" + std::to_string(serial))).string();
    fs::create_directories(data);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string s = *e;
        if (s.rfind("DISPLAY=", 0) != 0 && s.rfind("QT_QPA_PLATFORM=", 0) != 0 && s.rfind("XDG_DATA_HOME=", 0) != 0
            && s.rfind("TOVI_STARTUP_TRACE=", 0) != 0)
            env.push_back(s);
    }
    env.push_back("DISPLAY=" + setup.display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("XDG_DATA_HOME=" + data.string());
    env.push_back("TOVI_STARTUP_TRACE=" + trace);
    std::vector<char *> envp;
    for (std::string &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    screen.reset();
    Run run;
    const double start = nowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(setup.testDir.c_str()) != 0)
            _exit(126);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        char *argv[] = {const_cast<char *>(program.path.c_str()),
                        program.argument.empty() ? nullptr : const_cast<char *>(program.argument.c_str()), nullptr};
        execve(program.path.c_str(), argv, envp.data());
        _exit(127);
    }
    double frame = 0;
    bool drawn = false;
    while (nowMs() - start < kFrameTimeoutMs) {
        if (run.helperMs < 0 && !children(pid).empty())
            run.helperMs = nowMs() - start;
        if (!drawn && screen.drain(&frame))
            drawn = true;
        // After the frame, a little longer for the helper's launch.
        if (drawn && (!program.helper || run.helperMs >= 0 || nowMs() - frame > 3000))
            break;
        pollfd p{screen.fd(), POLLIN, 0};
        poll(&p, 1, 1);
    }
    if (drawn) {
        run.ok = true;
        run.frameMs = frame - start;
        if (settleMs > 0) {
            sleepMs(settleMs);
            run.rssKb = statusKb(pid, "VmRSS");
            for (const pid_t child : children(pid))
                run.helperRssKb = statusKb(child, "VmRSS");
        }
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        sleepMs(10);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    fs::remove_all(data);
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double ms;
        std::string step;
        if (fields >> ms && std::getline(fields >> std::ws, step))
            run.steps.emplace_back(step, ms - start);
    }
    fs::remove(trace);
    return run;
}

// The median time of each step of a program's trace over its runs, in the
// order of the steps, then its frame as seen from outside.
void printBreakdown(const std::string &label, const std::vector<Run> &runs, double frameMedian)
{
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> at;
    for (const Run &run : runs)
        for (const auto &[step, ms] : run.steps) {
            if (!at.count(step))
                order.push_back(step);
            at[step].push_back(ms);
        }
    std::printf("\nwhere the start of %s goes (median of %zu runs, ms since exec)\n\n", label.c_str(), runs.size());
    if (order.empty()) {
        std::printf("(no steps: the program writes no TOVI_STARTUP_TRACE)\n");
        return;
    }
    std::printf("| step | ends at ms | takes ms |\n|---|---|---|\n");
    double before = 0;
    for (const std::string &step : order) {
        const double t = median(at[step]);
        std::printf("| %s | %.1f | %.1f |\n", step.c_str(), t, t - before);
        before = t;
    }
    std::printf("| first paint, on the screen (seen from outside) | %.1f | %.1f |\n", frameMedian,
                frameMedian - before);
}

// A private PulseAudio server unless $PULSE_SERVER names one.
class Sound
{
public:
    explicit Sound(const fs::path &dir)
    {
        if (!qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            return;
        const QString d = QString::fromStdString(dir.string());
        if (QProcess::execute(QStringLiteral("bash"),
                              {QStringLiteral(TOVI_PULSE_SERVER_SCRIPT), QStringLiteral("start"), d}) != 0) {
            std::fprintf(stderr, "no private sound server: tovi-audio starts without one\n");
            return;
        }
        dir_ = d;
        qputenv("PULSE_SERVER", ("unix:" + d + "/socket").toLocal8Bit());
    }
    ~Sound()
    {
        if (!dir_.isEmpty())
            QProcess::execute(QStringLiteral("bash"),
                              {QStringLiteral(TOVI_PULSE_SERVER_SCRIPT), QStringLiteral("stop"), dir_});
    }

private:
    QString dir_;
};

double mb(const std::vector<double> &kb)
{
    return median(kb) / 1024;
}

// The runs, interleaved, and the tables; 1 when a program shows no window.
int measure(DamageWatch &screen, const Setup &setup, const std::vector<Program> &programs, std::size_t tovi, int runs,
            int settleMs)
{
    std::vector<std::vector<Run>> timed(programs.size());
    std::vector<std::vector<double>> frames(programs.size()), rss(programs.size());
    std::vector<double> helperLaunch, helperRss;
    for (const Program &p : programs)
        runOnce(screen, setup, p, 0); // the file cache warm
    int failed = 0;
    for (int i = 0; i < runs; ++i)
        for (std::size_t k = 0; k < programs.size(); ++k) {
            const Run r = runOnce(screen, setup, programs[k], 0);
            if (!r.ok) {
                ++failed;
                continue;
            }
            timed[k].push_back(r);
            frames[k].push_back(r.frameMs);
            if (r.helperMs >= 0)
                helperLaunch.push_back(r.helperMs);
        }
    // Memory: a few runs each, settled.
    for (int i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < programs.size(); ++k) {
            const Run r = runOnce(screen, setup, programs[k], settleMs);
            if (r.rssKb >= 0)
                rss[k].push_back(r.rssKb);
            if (r.helperRssKb >= 0)
                helperRss.push_back(r.helperRssKb);
        }
    for (std::size_t k = 0; k < programs.size(); ++k)
        if (frames[k].empty() || rss[k].empty()) {
            std::fprintf(stderr, "%s (%s) shows no window\n", programs[k].label.c_str(), programs[k].path.c_str());
            return 1;
        }

    std::printf("exec -> first whole frame on the screen (Xvfb %dx%d, window %dx%d), %d runs each, interleaved",
                kScreenWidth, kScreenHeight, kWindowWidth, kWindowHeight, runs);
    if (failed)
        std::printf(", %d runs without a frame", failed);
    std::printf("\ntovi: %s\n\n| program | median ms | p90 ms | min ms | idle RSS MB | tovi's median / this |\n"
                "|---|---|---|---|---|---|\n",
                programs[tovi].path.c_str());
    for (std::size_t k = 0; k < programs.size(); ++k)
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.2f |\n", programs[k].label.c_str(), median(frames[k]),
                    percentile(frames[k], 0.9), percentile(frames[k], 0), mb(rss[k]),
                    median(frames[tovi]) / median(frames[k]));
    if (!helperLaunch.empty())
        std::printf("| tovi-audio, launched at (median ms) | %.1f | | | %.1f | |\n", median(helperLaunch),
                    mb(helperRss));
    std::printf("\nidle RSS: after %d ms settled, median of 3 runs; sound: %s\n", settleMs,
                qEnvironmentVariable("PULSE_SERVER").toUtf8().constData());
    for (std::size_t k = 0; k < programs.size(); ++k)
        printBreakdown(programs[k].label, timed[k], median(frames[k]));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int settleMs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    const std::vector<Program> programs = {
        {"bare window", BENCH_BARE_PROGRAM, "", false},
        {"bare window, raster only", BENCH_BARE_PROGRAM, "--raster-only", false},
        {"tovi", fs::absolute(argc > 3 ? argv[3] : BENCH_TOVI_PROGRAM).string(), "", true},
    };

    char tmpl[] = "/tmp/bench_startup-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    Setup setup;
    setup.work = tmpl;
    setup.testDir = setup.work / "test";
    fs::create_directories(setup.testDir);
    // The pictures the window shows, looked up in the working directory.
    for (const char *picture : {"mon1.jpg", "mon3.jpg"})
        fs::copy_file(fs::path(TOVI_DEMO_DIR) / picture, setup.testDir / picture);

    int rc = 1;
    {
        const Sound sound(setup.work / "pulse");
        Xvfb xvfb;
        DamageWatch screen;
        if (xvfb.start() && screen.open(xvfb.display())) {
            setup.display = xvfb.display();
            rc = measure(screen, setup, programs, 2, runs, settleMs);
        } else {
            std::fprintf(stderr, "Xvfb with the DAMAGE extension does not start\n");
        }
    }
    fs::remove_all(setup.work);
    return rc;
}
