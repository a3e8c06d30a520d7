// TrashTools.h - the desktop's own Trash tools (trash-cli) and diff, run on what a test put in a Trash.
//
// RunTool starts a program found on PATH with the test's environment plus the
// variables given ("NAME=value" each), in a folder of the test's choice, with
// a text on its standard input, and collects its standard output, its
// standard error (where trash-list reports a record it cannot read) and exit
// status. The child is started and collected by its pid. TrashList answers
// the entries trash-list shows (the home Trash named by XDG_DATA_HOME and the
// Trash folders at the top of the test's own mounts, for the test's user)
// whose path begins with prefix; TrashRestore answers trash-restore's
// question (which entry to restore) with its first entry whose path begins
// with prefix. TrashListComplaints answers what trash-list says of the records
// it cannot read ("Parse Error: <record>: Unable to parse Path.").
//
// Left to itself, a trash-cli tool reads the Trash folders at the top of every
// mount of the system, and fails when one of them changes while it reads
// (another test ends and takes its mount or its Trash away between the tool's
// check and its listing). So the tools are asked about the test's own data
// only: the test's folder is the one that holds the XDG_DATA_HOME given, and
// the tool, run by the Python its script names, is shown the mounts at or
// below that folder alone. A trash-cli whose modules are laid out otherwise
// runs unchanged, and is run again when it fails, to wait out what changed.
// trash-cli is a test dependency (tools/install-deps.sh): a missing one fails.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace bkit::test {

struct ToolRun {
    int status = -1;  // the exit status; -1 when it could not run or did not exit
    std::string out;
    std::string err;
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
    // Standard error into a file, read once the tool ended: two pipes read
    // in turn could fill and stall the tool.
    FILE* err = tmpfile();
    if (err == nullptr || pipe2(out, O_CLOEXEC) != 0) {
        if (err != nullptr)
            fclose(err);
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
        if (dup2(in[0], STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 || dup2(fileno(err), STDERR_FILENO) < 0 ||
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
    rewind(err);
    while ((n = static_cast<ssize_t>(fread(buffer, 1, sizeof(buffer), err))) > 0)
        run.err.append(buffer, static_cast<size_t>(n));
    fclose(err);
    return run;
}

// Runs the trash-cli tool named, with args, on the test's own data: the home
// Trash dataHome/Trash and the Trash folders of the mounts at or below the
// folder that holds dataHome.
inline ToolRun RunTrashTool(const std::string& tool, const std::vector<std::string>& args, const std::string& dataHome,
                            const std::string& input = "")
{
    std::string program;
    for (const char* path = std::getenv("PATH"); path != nullptr && program.empty() && *path != '\0';) {
        const char* colon = std::strchr(path, ':');
        const std::string folder(path, colon != nullptr ? colon : path + std::strlen(path));
        if (!folder.empty() && ::access((folder + "/" + tool).c_str(), X_OK) == 0)
            program = folder + "/" + tool;
        path = colon != nullptr ? colon + 1 : "";
    }
    std::string interpreter;
    std::ifstream script(program);
    std::getline(script, interpreter);
    interpreter = interpreter.rfind("#!", 0) == 0 && interpreter.find("python") != std::string::npos
                      ? interpreter.substr(interpreter.find_first_not_of(" \t", 2))
                      : "";
    std::string own = dataHome.substr(0, dataHome.find_last_not_of('/') + 1);
    own = own.substr(0, own.rfind('/'));
    std::vector<std::string> line;
    if (interpreter.empty() || interpreter.find(' ') != std::string::npos) {
        line = {tool};
    } else {
        // The tools take their mounts from one function, which both tools
        // import by name.
        static const char* const kOwnMountsOnly = R"(
import runpy, sys
program, own = sys.argv[1], sys.argv[2]
try:
    import trashcli.fstab, trashcli.list_mount_points
    every = trashcli.list_mount_points.mount_points
    trashcli.fstab.os_mount_points
    def own_mounts():
        return [m for m in every() if m == own or m.startswith(own + '/')]
    trashcli.list_mount_points.mount_points = own_mounts
    trashcli.fstab.os_mount_points = own_mounts
except (ImportError, AttributeError):
    sys.exit(125)
sys.argv = [program] + sys.argv[3:]
runpy.run_path(program, run_name='__main__')
)";
        line = {interpreter, "-c", kOwnMountsOnly, program, own};
    }
    line.insert(line.end(), args.begin(), args.end());
    ToolRun run = RunTool(line, {"XDG_DATA_HOME=" + dataHome}, "/", input);
    if (run.status == 125) {
        line = {tool};
        line.insert(line.end(), args.begin(), args.end());
        run = RunTool(line, {"XDG_DATA_HOME=" + dataHome}, "/", input);
    }
    for (int again = 0; again < 3 && line.front() == tool && run.status != 0; ++again)
        run = RunTool(line, {"XDG_DATA_HOME=" + dataHome}, "/", input);
    return run;
}

// The lines of text that hold something, without their ends.
inline std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The paths trash-list shows (its lines without their date) that begin with
// prefix, in its order; {"<trash-list failed>"} when it did not run.
inline std::vector<std::string> TrashList(const std::string& dataHome, const std::string& prefix)
{
    ToolRun run = RunTrashTool("trash-list", {}, dataHome);
    if (run.status != 0)
        return {"<trash-list failed>"};
    std::vector<std::string> paths;
    for (const std::string& line : LinesOf(run.out)) {
        // "YYYY-MM-DD HH:MM:SS <path>"
        if (line.size() > 20 && line.compare(20, prefix.size(), prefix) == 0)
            paths.push_back(line.substr(20));
    }
    return paths;
}

// The lines trash-list writes on its standard error: what it says of each
// record it cannot read; {"<trash-list failed>"} when it did not run.
inline std::vector<std::string> TrashListComplaints(const std::string& dataHome)
{
    ToolRun run = RunTrashTool("trash-list", {}, dataHome);
    if (run.status != 0)
        return {"<trash-list failed>"};
    return LinesOf(run.err);
}

// Restores the first entry trash-restore offers among those whose original
// path begins with prefix; its exit status.
inline int TrashRestore(const std::string& dataHome, const std::string& prefix)
{
    return RunTrashTool("trash-restore", {prefix}, dataHome, "0\n").status;
}

// True when the two trees are equal, item by item (diff -r, links compared
// as links).
inline bool SameTrees(const std::string& a, const std::string& b)
{
    return RunTool({"diff", "-r", "--no-dereference", a, b}).status == 0;
}

}  // namespace bkit::test
