// FileExchange.h - exchanges of two items made of renames, and the repair of what a stopped one left aside.
//
// Stack: layer 4 of the file-safety services (FileOps.h lists them). Stands
// on FileOps.h, ItemIdentity.h, FolderTree.h and LeftoverRecord.h;
// FolderOps.h and every layer above may stand on it.
//
// This file defines ExchangeItems, the exchange of two items that holds
// where the file system refuses the one-step exchange (ExchangeInOneStep,
// FileOps.h): the item of the second name steps aside under a name that
// tells what it is, marked by a record of the process making the exchange
// (LeftoverRecord.h), and the names and marks that tell such an item and its
// exchange later; also the looks at a folder that put back what a stopped
// exchange left aside, tell an exchange still under way, and remove the
// marks of spent ones.
//
// An act on items returns 0 or an errno value; nothing here pushes an error
// record.
// Thread-safety: the functions keep no state.
#pragma once

#include <string>
#include <vector>

#include "basekit/platform/filesafety/ItemIdentity.h"
#include "basekit/platform/filesafety/LeftoverRecord.h"

namespace bkit {

// Swaps the items (files, links or folders) at a and b, which must both
// exist on one volume: afterwards a names what b named and b what a named. A
// program watching b always finds an item there. Where the file system
// refuses the one-step exchange (EINVAL on NFS, SMB, exFAT, FUSE...), b steps
// aside to ExchangeAsideName(b's name) in its folder, a takes its place, then
// the item aside takes a; b is then missing for the span of one rename, and a
// failed step puts everything back as far as it can, moving back only what
// it moved (an item another program put at b meanwhile stays where it is).
// For the span of those renames a record (LeftoverRecord.h) named
// ExchangeWrittenMarkPrefix(b's name) followed by the mark of this process
// (MarkedItemName) stands beside b, naming b's item and its aside names, so
// that an item aside is known for one of an exchange under way while this
// process runs, and for a stopped one's after. A process stopped between
// those renames leaves b's item under an aside name with that record, which
// nothing clears as a temporary item: RestoreExchangeAside
// (RestoreExchangeAsides, for a whole folder) puts it back, and a replacing
// folder copy (CopyFolderInto, FolderOps.h) repairs it at its own target. An
// item already at the first aside name makes the exchange take the next
// free one (ExchangeAsideName), so that an item of a maker that cannot be
// known stops nothing; EEXIST when all are taken, before anything moved (a
// name of any length has aside names that fit). A failure that leaves b's
// item aside leaves it unmarked: nothing removes it, and it is put back once
// its name is free. Asks the seam for kRename
// once, for kRenameFlag to refuse the one-step exchange, and for
// kExchangeStep before each of the renames.
int ExchangeItems(const char* a, const char* b);
int ExchangeItems(int dirA, const char* a, int dirB, const char* b);

// The name under which an exchange made of renames keeps the item named name
// while its place changes hands: ".<name>.bkit-aside", or, for a name too
// long for that, the hashed mark prefix of name without its final '.'
// (".<16 hex digits>.bkit-aside-hash"). ExchangeAsideOriginal cannot tell
// the name of such an item: only a replacement of that name puts it back
// (RestoreExchangeAside, or a replacing folder copy, FolderOps.h), not a look
// at the folder.
// Where that name is taken, the first free one of the same name followed by
// "-2" to "-9" (n: 1 to 8) serves: an item standing at the first may be of a
// maker that cannot be known, and it stops no exchange.
constexpr const char* kExchangeAsideSuffix = ".bkit-aside";
constexpr int kExchangeAsideNames = 9;
std::string ExchangeAsideName(const char* name, int n = 0);
// True when asideName is such a name; original then receives the name of the
// item it was set aside from.
bool ExchangeAsideOriginal(const char* asideName, std::string& original);

// The start of the names of the marks of exchanges made of renames into name
// (".<name>.bkit-aside."), to be followed by the mark of their process.
std::string ExchangeMarkPrefix(const char* name);
// True when markName is such a mark; original then receives the name of the
// item whose exchange it marks.
bool ExchangeMarkOriginal(const char* markName, std::string& original);
// The start of the marks of a name that leaves no room for the mark after it
// (".<16 hex digits of a hash of name>.bkit-aside-hash."): the mark then
// holds the hash in place of the name, so that every name whose aside name
// fits can be exchanged. Which item such a mark is for is found by hashing
// the names of the items aside beside it.
std::string ExchangeHashedMarkPrefix(const char* name);
// The prefix that the marks of an exchange into name are written with: the
// one holding the name where the longest mark fits after it, the hashed one
// otherwise. Readers take both (ExchangeMarkPrefixes), since a name's marks
// of earlier versions hold the name.
std::string ExchangeWrittenMarkPrefix(const char* name);
std::vector<std::string> ExchangeMarkPrefixes(const char* name);
// True when markName is a hashed mark; prefix then receives its prefix.
bool ExchangeHashedMarkPrefixOf(const char* markName, std::string& prefix);

// Puts the item that an exchange made of renames left under the aside name of
// name, in the folder dir, back at name, when nothing stands there (a process
// was stopped, or the exchange could not undo itself, between the renames).
// EEXIST when name is taken (the item aside stays), ENOENT when nothing is
// aside. Any of the aside names of name serves. It does not ask whose item
// it is: see RestoreExchangeAsides.
int RestoreExchangeAside(int dir, const char* name);

// Puts back, in the folder at path, every item that an exchange made of
// renames left under an aside name while nothing stands at its own name
// (see ExchangeItems and RestoreExchangeAside), unless the
// record of an exchange still under way in this pid space stands beside it
// (one made elsewhere, whose process cannot be asked about, does not keep
// its item aside), and removes the records of stopped exchanges that left
// nothing aside. An item whose name is taken
// stays aside. restored, when given, receives the names put
// back. 0, or the first errno other than EEXIST and ENOENT (the other items
// are still tried). The items of names are put back too, whatever their
// aside names: a hashed one (a name too long for the usual aside name, see
// ExchangeAsideName) tells no look at the folder whose item it is.
int RestoreExchangeAsides(const char* path, std::vector<std::string>* restored = nullptr,
                          const std::vector<std::string>& names = {});

// True when, in the folder at path, the mark of an exchange made of renames
// into name (ExchangeItems) says that its process may still run:
// one of this pid space that runs, or one made in another pid space, whose
// process cannot be asked about. What such an exchange keeps aside is its
// own, for no clean-up to touch. False when the folder cannot be opened.
bool ExchangeUnderWay(const char* path, const char* name);

// Removes, in the folder at path, the records of exchanges made of renames
// (ExchangeItems) of this user whose process has stopped and
// whose recorded item no longer stands aside. 0, or the errno of opening the folder.
int RemoveSpentExchangeMarks(const char* path);

// The aside names, in the folder at path, under which an exchange made of
// renames into name that a stopped run of this user made (its record says
// so, see LeftoverRecord.h) left the item it recorded, with that identity.
// identities, when given, receives the identity each record names, for the
// caller to check the item against where it acts on it.
std::vector<std::string> StoppedExchangeAsides(const char* path, const char* name,
                                               std::vector<ItemIdentity>* identities = nullptr);

// The marks of the exchanges made of renames into name inside the open
// folder, as far as they are records of this user's runs (LeftoverRecord.h):
// whether one is of a process that still runs here, and those of processes
// that have stopped. A mark of a maker that cannot be known (another machine
// or pid namespace), and a file of that name that is no record (another
// user's, an earlier version's empty mark, anybody's file renamed so), is
// neither: it keeps nothing aside and clears nothing. sourceFD, when not -1,
// is the folder a copy copies from: a name it holds too is the copy's own
// item, and no mark.
struct ExchangeMarks {
    bool live = false;
    std::vector<FoundRecord> stopped;
};
ExchangeMarks ReadExchangeMarks(int folderFD, const char* name, int sourceFD);

// True when name, in the open folder, is the mark of an exchange whose
// process has stopped and whose item no longer stands at an aside name: a
// leftover, which goes.
bool IsSpentExchangeMark(int folderFD, const char* name);

}  // namespace bkit
