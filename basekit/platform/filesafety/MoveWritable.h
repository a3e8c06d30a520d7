// MoveWritable.h - a read-only folder of this user made writable for a move that changes its parent, recorded in a work folder.
//
// Stack: layer 4 of the file-safety services (FileOps.h lists them), with
// WorkFolder.h, whose moves use it and in whose folder it keeps its records.
// Stands on FileOps.h, ItemIdentity.h, FolderTree.h, LeftoverRecord.h,
// MountTable.h and HomeTrash.h (where a folder it changed may have gone);
// FolderOps.h and every layer above may stand on it.
//
// This file defines StMoveWritable and RestoreRecordedModes. Linux asks for
// write permission on a folder that changes parent (its ".." is rewritten),
// which moving a read-only bundle into or out of a work folder, or to the
// Trash, needs. StMoveWritable gives such a folder of this (not superuser)
// user its owner's write permission for the move and puts the mode back
// when it goes out of scope.
//
// It changes only the item it checked: the folder is opened once with
// O_NOFOLLOW, its status and identity are read from that descriptor
// (compared with the identity the caller holds it to, when given), and the
// mode is changed and later restored through that descriptor, wherever the
// folder went meanwhile. Before the change, a record in the work folder
// (kind "writable", filed as ".bkit-record-mode-<n>") names the folder's
// identity and the mode to restore, so that a stop while the change is in
// force is put right by the next clearing of that work folder
// (RestoreRecordedModes), wherever the folder went meanwhile (inside the
// work folder, at the target's name or beside it, in a Trash: it is found
// there by its identity); the record goes once the mode is back, or once
// the folder is found nowhere, and stays while the mode cannot be put back.
// A folder of another user stays as it is: its move fails with EACCES, for
// the caller to take another road.
//
// Thread-safety: an object is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "basekit/platform/filesafety/LeftoverRecord.h"

namespace bkit {

class StWorkFolder;

constexpr const char* kRecordWritable = "writable";  // a folder given u+w for a move: its mode to restore

class StMoveWritable {
public:
    // work: the work folder the moves go into or out of, which keeps the
    // records; it must outlive this object.
    explicit StMoveWritable(StWorkFolder& work) : fWork(work) {}
    StMoveWritable(StWorkFolder& work, int dir, const std::string& name, const ItemIdentity* expected = nullptr)
        : fWork(work)
    {
        Add(dir, name, expected);
    }
    StMoveWritable(const StMoveWritable&) = delete;
    StMoveWritable& operator=(const StMoveWritable&) = delete;
    ~StMoveWritable();
    // Gives the folder at name in dir write permission for its owner, when
    // it is a read-only folder of this user and, with expected, the item of
    // that identity; anything else is left as it is.
    void Add(int dir, const std::string& name, const ItemIdentity* expected = nullptr);

private:
    struct Changed {
        int fd;
        mode_t mode;
        std::string record;
    };
    StWorkFolder& fWork;
    std::vector<Changed> fChanged;
};

// Puts back the modes that the records in work say a stopped process
// changed, on the folders of those identities wherever they went (see
// above), and removes the records done with. For a clearing, before the
// items move. Where names stand in for identities in work (a mount that
// keeps no owners), no mode is changed and the records go.
void RestoreRecordedModes(StWorkFolder& work);

}  // namespace bkit
