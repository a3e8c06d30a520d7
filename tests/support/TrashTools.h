// TrashTools.h - the desktop's own Trash tools (trash-cli) and diff, run on what a test put in a Trash.
//
// RunTool starts a program found on PATH with the test's environment plus the
// variables given ("NAME=value" each), in a folder of the test's choice, with
// a text on its standard input, and collects its standard output and exit
// status. The child is started and collected by its pid. TrashList answers
// the entries trash-list shows (the home Trash named by XDG_DATA_HOME and the
// Trash folders at the top of every mount, for the test's user) whose path
// begins with prefix; TrashRestore answers trash-restore's question (which
// entry to restore) with its first entry whose path begins with prefix.
// trash-cli is a test dependency (tools/install-deps.sh): a missing one fails.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bkit::test {

struct ToolRun {
    int status = -1;  // the exit status; -1 when it could not run or did not exit
    std::string out;
};

inline ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& variables = {},
                       const std::string& folder = "/", const std::string& input = "")
{
    ToolRun run;
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return run;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return run;
    }
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& variable : variables) {
            const size_t equal = variable.find('=');
            setenv(variable.substr(0, equal).c_str(), variable.substr(equal + 1).c_str(), 1);
        }
        int null = open("/dev/null", O_WRONLY);
        if (dup2(in[0], STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0 ||
            chdir(folder.c_str()) != 0)
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid > 0)
        (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    char buffer[4096];
    ssize_t n;
    while (pid > 0 && (n = read(out[0], buffer, sizeof(buffer))) > 0)
        run.out.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

// The paths trash-list shows (its lines without their date) that begin with
// prefix, in its order; {"<trash-list failed>"} when it did not run.
inline std::vector<std::string> TrashList(const std::string& dataHome, const std::string& prefix)
{
    ToolRun run = RunTool({"trash-list"}, {"XDG_DATA_HOME=" + dataHome});
    if (run.status != 0)
        return {"<trash-list failed>"};
    std::vector<std::string> paths;
    for (size_t at = 0; at < run.out.size();) {
        size_t end = run.out.find('\n', at);
        if (end == std::string::npos)
            end = run.out.size();
        const std::string line = run.out.substr(at, end - at);
        // "YYYY-MM-DD HH:MM:SS <path>"
        if (line.size() > 20 && line.compare(20, prefix.size(), prefix) == 0)
            paths.push_back(line.substr(20));
        at = end + 1;
    }
    return paths;
}

// Restores the first entry trash-restore offers among those whose original
// path begins with prefix; its exit status.
inline int TrashRestore(const std::string& dataHome, const std::string& prefix)
{
    return RunTool({"trash-restore", prefix}, {"XDG_DATA_HOME=" + dataHome}, "/", "0\n").status;
}

// True when the two trees are equal, item by item (diff -r, links compared
// as links).
inline bool SameTrees(const std::string& a, const std::string& b)
{
    return RunTool({"diff", "-r", "--no-dereference", a, b}).status == 0;
}

}  // namespace bkit::test
