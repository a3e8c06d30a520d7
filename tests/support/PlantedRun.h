// PlantedRun.h - a stopped run's work folder, as a neighbour who may write the folder plants it.
//
// Where a folder's owner proves nothing (a mount that keeps no owners, such
// as exFAT), whoever may write the folder may make a folder named as a run's
// (".bkit-work-" and 16 hex digits) with a journal of their choosing, which
// looks to the next run like one that its own user left. PlantStoppedRun
// makes one in a folder of a test's temporary folder as another user (a real
// process with that user's ids, through StUserChild): the item make makes at
// held inside (given its path in the temporary folder), and a journal naming
// target, a user (by default 0: the superuser's run, the strongest claim),
// work, and the item as held, to go to a Trash. The child ends before it
// returns, so the journal's locks are free, as a stopped run's are.
//
// Through a FUSE view of the folder (bindfs) the run that clears sees the
// item under the view's device: where the planter plants through the source
// folder and the view shows the planted 0700 folder as another user's (which
// the planter then cannot enter there), the journal names the item as the
// view shows it, which the planter reads without entering: the view's
// device (its top's), the inode bindfs passes on from the source, and no
// birth time (the view shows none).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/ItemIdentity.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/platform/filesafety/WorkJournal.h"
#include "support/TempFolder.h"
#include "support/UserChild.h"

namespace bkit::test {

// The planted folder's name in parent (of temp); "" when user could not
// plant it.
// claimed: the user the journal names. view: where given, a FUSE view's
// top (in temp) through which the run that clears reaches parent.
inline std::string PlantStoppedRun(const UserIds& user, const TempFolder& temp, const std::string& parent,
                                   const std::string& target, const char* work, const std::string& held,
                                   const std::function<bool(const std::string& item)>& make, uid_t claimed = 0,
                                   const std::string& view = std::string())
{
    const std::string name = RandomItemName(kRunFolderPrefix);
    StUserChild planter(user, [&] {
        const std::string folder = parent + "/" + name;
        if (!temp.MakeFolder(folder, 0700) || !make(folder + "/" + held))
            return 1;
        StFileDescriptor inside(::open(temp.Path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ItemIdentity item;
        if (!inside.IsValid() || IdentityAt(inside.Get(), held.c_str(), item) != 0)
            return 2;
        if (!view.empty()) {
            struct stat top;
            if (::stat(temp.Path(view).c_str(), &top) != 0)
                return 4;
            item.device = top.st_dev;
            item.hasBirth = false;
        }
        const std::string text = JournalLineText({JournalAct::kTarget, target, {}, false, 0}) +
                                 JournalLineText({JournalAct::kUser, {}, {}, false, 0, claimed}) +
                                 JournalLineText({JournalAct::kWork, work, {}, false, 0}) +
                                 JournalLineText({JournalAct::kHeld, held, item, false, 0});
        StFileDescriptor journal(
            ::openat(inside.Get(), kJournalName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return journal.IsValid() && ::write(journal.Get(), text.data(), text.size()) == ssize_t(text.size()) ? 0 : 3;
    });
    const bool planted = planter.Result() == 0;
    planter.Finish();
    return planted ? name : std::string();
}

}  // namespace bkit::test
