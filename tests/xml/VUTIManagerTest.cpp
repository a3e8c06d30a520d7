// VUTIManagerTest.cpp - type declarations from a property list: conformance, tags and file kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "basekit/files/VFile.h"
#include "basekit/files/VFileKind.h"
#include "basekit/platform/LocaleStringCompare.h"
#include "basekit/xml/VUTI.h"
#include "basekit/xml/VUTIManager.h"
#include "support/TempFolder.h"

namespace bkit::test {
namespace {

// Builds one entry of a declaration array: the identifier under its key, then the caller's body as
// raw XML. An empty id gives an empty identifier string, which the fixture uses for a declaration
// that must be dropped.
std::string Declaration(const std::string& id, const std::string& body)
{
    return "<dict><key>UTTypeIdentifier</key><string>" + id + "</string>" + body + "</dict>";
}

// Builds the conformance key with one string element per parent, in the order given. An empty list
// still yields an empty array.
std::string Conforms(std::initializer_list<const char*> parents)
{
    std::string text = "<key>UTTypeConformsTo</key><array>";
    for (const char* parent : parents)
        text += std::string("<string>") + parent + "</string>";
    return text + "</array>";
}

// The opening of the property list, left with the exported declarations array open. Each user
// appends declarations and then closes the array, the dict and the plist.
const char* kPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleName</key><string>Acme</string>
<key>UTExportedTypeDeclarations</key><array>)";

// Before each test, writes one Info.plist with exported and imported declarations and loads it
// into a fresh manager. Each test then queries that manager or the file kinds registered from it.
class VUTIManagerTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // Initializes the process-wide file kind registry only when none exists. It records that
        // it did so, so TearDown shuts down only what this fixture started.
        if (!VFileKindManager::Get()) {
            VFileKindManager::Init();
            fOwnsKinds = true;
        }
        std::string plist = kPlist;
        plist += Declaration("com.acme.doc",
                             "<key>UTTypeDescription</key><string>Acme document</string>" +
                                 Conforms({"com.acme.base", "public.xml"}) +
                                 "<key>UTTypeTagSpecification</key><dict>"
                                 "<key>public.filename-extension</key><array><string>acd</string><string>acme</string></array>"
                                 "<key>public.mime-type</key><string>application/x-acme</string>"
                                 "<key>com.apple.ostype</key><string>ACME</string></dict>"
                                 "<key>UTTypeIconFile</key><string>doc.icns</string>");
        // Same identifier as the first declaration, but in capitals. Since 7 of the 9 declarations
        // are kept and the description stays "Acme document", the first spelling wins and
        // identifiers compare without regard to case.
        plist += Declaration("COM.ACME.DOC", "<key>UTTypeDescription</key><string>duplicate</string>");
        // loop1 and loop2 conform to each other, so every walk over parents or children must stop
        // on a cycle. loop1 alone carries the extension l1.
        plist += Declaration("com.acme.loop1", Conforms({"com.acme.loop2"}) + "<key>UTTypeTagSpecification</key><dict>"
                                                   "<key>public.filename-extension</key><string>l1</string></dict>");
        plist += Declaration("com.acme.loop2", Conforms({"com.acme.loop1"}));
        plist += "</array><key>UTImportedTypeDeclarations</key><array>";
        // Two imported types claim the extension shr. The preferred-tag lookup must choose between
        // them.
        plist += Declaration("com.acme.shared", "<key>UTTypeTagSpecification</key><dict>"
                                                "<key>public.filename-extension</key><string>shr</string></dict>");
        plist += Declaration("public.shared", "<key>UTTypeTagSpecification</key><dict>"
                                              "<key>public.filename-extension</key><string>shr</string></dict>");
        plist += Declaration("com.acme.base", "<key>UTTypeDescription</key><string>Acme base</string>");
        // Names a parent that no declaration defines, so that parent can only ever be a
        // placeholder.
        plist += Declaration("com.acme.orphan", Conforms({"com.never.declared"}));
        plist += Declaration("", "<key>UTTypeDescription</key><string>no identifier</string>");
        plist += "</array></dict></plist>";
        ASSERT_TRUE(fTemp.WriteFile("Info.plist", plist));

        // The manager is created only after the file is written. If loading fails, the ASSERT ends
        // SetUp and the test does not run.
        fManager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        VRefPtr<VFile> file = VRefPtr<VFile>::Adopt(new VFile(fTemp.FilePath("Info.plist")));
        ASSERT_TRUE(fManager->LoadXMLFile(file.Get()));
    }
    void TearDown() override
    {
        // The manager is dropped before the file kind registry is shut down, and the registry is
        // shut down only when this fixture initialized it.
        fManager = nullptr;
        if (fOwnsKinds)
            VFileKindManager::DeInit();
    }

    std::string Preferred(const char* tagClass, const char* tag, const char* conformingTo = "")
    {
        VRefPtr<VUTI> uti = VRefPtr<VUTI>::Adopt(
            fManager->UTTypeCreatePreferredIdentifierForTag(VString(tagClass), VString(tag), VString(conformingTo)));
        return uti ? to_string(uti->GetIdentifier()) : "<none>";
    }

    VRefPtr<VUTIManager> fManager;
    bool fOwnsKinds = false;
};

TEST_F(VUTIManagerTest, DeclarationsAreReadAndLinked)
{
    // Nine declarations were written. The capitalized duplicate and the one with an empty
    // identifier are gone, leaving 7.
    EXPECT_EQ(7, fManager->GetUTIsCount());  // the duplicate and the one without identifier are dropped
    VUTI* doc = fManager->GetUTI(VString("com.acme.doc"));
    ASSERT_TRUE(doc);
    EXPECT_EQ("Acme document", to_string(doc->GetDescription()));
    // Two extensions, acd and acme, from the array form of the tag specification.
    EXPECT_EQ(2u, doc->GetExtensionsVector().size());
    ASSERT_EQ(1u, doc->GetMIMETypesVector().size());
    EXPECT_EQ("application/x-acme", to_string(doc->GetMIMETypesVector()[0]));
    ASSERT_EQ(1u, doc->GetOSTypesVector().size());

    // Declared later, the base is now the document's parent; public.xml stays a placeholder.
    VUTI* base = fManager->GetUTI(VString("com.acme.base"));
    // com.acme.base is declared after the document. The document's parent entry for it therefore
    // began as a placeholder and was swapped for the real type during linking.
    ASSERT_TRUE(base);
    ASSERT_EQ(2u, doc->GetParentUTIsMap().size());
    EXPECT_FALSE(doc->GetParentUTIsMap().at(VString("com.acme.base"))->IsTemporary());
    EXPECT_TRUE(doc->GetParentUTIsMap().at(VString("public.xml"))->IsTemporary());
    EXPECT_TRUE(base->IsChild(doc));
    EXPECT_TRUE(doc->IsParent(base));
    EXPECT_FALSE(doc->IsParent(fManager->GetUTI(VString("com.acme.shared"))));

    // Conformance ignores case and goes from the placeholder public.xml on to public.text. The
    // empty identifier never conforms.
    struct Case {
        const char* id;
        bool conforms;
    } cases[] = {
        {"com.acme.doc", true}, {"COM.ACME.BASE", true}, {"public.xml", true},  // the platform's table
        {"public.text", true},  {"public.image", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.conforms, doc->ConformsToIdentifier(VString(c.id))) << c.id;
}

TEST_F(VUTIManagerTest, TagsFindTheirPreferredType)
{
    struct Case {
        const char* tagClass;
        const char* tag;
        const char* conformingTo;
        const char* expected;
    } cases[] = {
        {kUTTagClassFilenameExtension, "acd", "", "com.acme.doc"},
        {kUTTagClassFilenameExtension, "ACME", "", "com.acme.doc"},
        {kUTTagClassMIMEType, "application/x-acme", "", "com.acme.doc"},
        {kUTTagClassOSType, "ACME", "", "com.acme.doc"},
        {kUTTagClassFilenameExtension, "shr", "", "public.shared"},  // public wins
        {kUTTagClassFilenameExtension, "acd", "com.acme.base", "com.acme.doc"},
        {kUTTagClassFilenameExtension, "acd", "public.image", "<none>"},
        {kUTTagClassFilenameExtension, "unknown", "", "<none>"},
        {"public.other-class", "acd", "", "<none>"},
        {kUTTagClassFilenameExtension, "", "", "<none>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Preferred(c.tagClass, c.tag, c.conformingTo)) << c.tag;

    // Returns a newly allocated vector holding one reference per matching type. Each is released
    // in the loop below, and the vector itself is freed by the unique_ptr.
    std::unique_ptr<std::vector<VUTI*>> all(fManager->UTTypeCreateAllIdentifiersForTag(
        VString(kUTTagClassFilenameExtension), VString("shr"), VString()));
    ASSERT_TRUE(all);
    // Both types that declare shr are listed, the one the preferred lookup passed over included.
    EXPECT_EQ(2u, all->size());
    for (VUTI* uti : *all)
        uti->Release();
    // With an empty tag class there is no vector at all, rather than an empty one.
    EXPECT_EQ(nullptr, fManager->UTTypeCreateAllIdentifiersForTag(VString(), VString("shr"), VString()));
}

TEST_F(VUTIManagerTest, MutualConformanceEndsEveryWalk)
{
    VUTI* loop1 = fManager->GetUTI(VString("com.acme.loop1"));
    VUTI* loop2 = fManager->GetUTI(VString("com.acme.loop2"));
    ASSERT_TRUE(loop1 && loop2);
    EXPECT_TRUE(loop1->IsParent(loop2));
    EXPECT_TRUE(loop2->IsParent(loop1));
    // No member of the cycle leads to this undeclared identifier, so the walk must end and answer
    // false.
    EXPECT_FALSE(loop1->ConformsToIdentifier(VString("com.acme.nothing")));
    EXPECT_TRUE(loop2->ConformsToIdentifier(VString("com.acme.loop1")));
    // loop2 has no extensions of its own. l1 is found through its parent loop1.
    EXPECT_TRUE(loop2->ConformsToExtension(VString("l1")));
    EXPECT_FALSE(loop2->ConformsToMIMEType(VString("x/y")));
    EXPECT_FALSE(loop1->IsChildOrChildOfAParent(fManager->GetUTI(VString("com.acme.doc"))));
    std::vector<VString> extensions;
    loop2->GetAllExtensionsVector(extensions);
    // Extensions are gathered over the ancestors as well. The cycle leads back to loop2 and loop1
    // again, yet l1 is counted once.
    EXPECT_EQ(1u, extensions.size());

    // Loading also registers each declared type as a file kind. The kind's conformance walk must
    // also end on the cycle.
    VRefPtr<VFileKind> kind = VRefPtr<VFileKind>::Adopt(VFileKindManager::Get()->RetainFileKind(VString("com.acme.loop1")));
    ASSERT_TRUE(kind);
    EXPECT_FALSE(kind->ConformsTo(VString("public.image")));
}

TEST_F(VUTIManagerTest, FilesConformByExtensionAndKindsAreRegistered)
{
    ASSERT_TRUE(fTemp.WriteFile("a.acd", "x"));
    ASSERT_TRUE(fTemp.WriteFile("plain", "x"));
    VRefPtr<VFile> doc = VRefPtr<VFile>::Adopt(new VFile(fTemp.FilePath("a.acd")));
    VRefPtr<VFile> plain = VRefPtr<VFile>::Adopt(new VFile(fTemp.FilePath("plain")));
    VRefPtr<VFile> missing = VRefPtr<VFile>::Adopt(new VFile(fTemp.FilePath("missing.acd")));
    // A file is matched by its extension: a.acd resolves to com.acme.doc, which conforms to
    // com.acme.base. A name without an extension, a file that does not exist and a null file all
    // answer false.
    EXPECT_TRUE(fManager->UTTypeConformsTo(doc.Get(), VString("com.acme.base")));
    EXPECT_FALSE(fManager->UTTypeConformsTo(doc.Get(), VString("com.acme.shared")));
    EXPECT_FALSE(fManager->UTTypeConformsTo(plain.Get(), VString("com.acme.base")));
    EXPECT_FALSE(fManager->UTTypeConformsTo(missing.Get(), VString("com.acme.base")));
    EXPECT_FALSE(fManager->UTTypeConformsTo(nullptr, VString("com.acme.base")));

    VFileKindManager* kinds = VFileKindManager::Get();
    // The orphan is registered as a kind although its parent was never declared. The parent's
    // identifier is kept as given.
    VRefPtr<VFileKind> orphan = VRefPtr<VFileKind>::Adopt(kinds->RetainFileKind(VString("com.acme.orphan")));
    ASSERT_TRUE(orphan);
    std::vector<VString> parents;
    ASSERT_TRUE(orphan->GetParentIDs(parents));
    EXPECT_EQ("com.never.declared", to_string(parents[0]));

    VRefPtr<VFileKind> docKind = VRefPtr<VFileKind>::Adopt(kinds->RetainFileKind(VString("com.acme.doc")));
    ASSERT_TRUE(docKind);
    EXPECT_EQ("Acme document", to_string(docKind->GetDescription()));
    // Kinds match extensions without regard to case. Their conformance reaches public.text through
    // the placeholder public.xml, as the UTI does.
    EXPECT_TRUE(docKind->MatchExtension(VString("ACD")));
    EXPECT_TRUE(docKind->ConformsTo(VString("com.acme.base")));
    EXPECT_TRUE(docKind->ConformsTo(VString("public.text")));
    EXPECT_FALSE(docKind->ConformsTo(VString("com.acme.shared")));
}

// A registry loaded from one declaration file; the comparisons of text that
// reading and linking it made go to comparisons.
class VUTIManagerLoadTest : public TempFolderTest {
protected:
    // Writes the given declarations between kPlist and the closing tags, then loads them into a
    // new manager. It counts only the string comparisons made during LoadXMLFile. EXPECT is used
    // because the function returns a value.
    VRefPtr<VUTIManager> Load(const std::string& declarations, uint64_t* comparisons = nullptr)
    {
        const std::string plist = std::string(kPlist) + declarations + "</array></dict></plist>";
        EXPECT_TRUE(fTemp.WriteFile("Info.plist", plist));
        VRefPtr<VUTIManager> manager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        VRefPtr<VFile> file = VRefPtr<VFile>::Adopt(new VFile(fTemp.FilePath("Info.plist")));
        const uint64_t before = platform::StringComparer::GetComparisonsForTesting();
        EXPECT_TRUE(manager->LoadXMLFile(file.Get()));
        if (comparisons)
            *comparisons = platform::StringComparer::GetComparisonsForTesting() - before;
        return manager;
    }
};

TEST_F(VUTIManagerLoadTest, ManyTagsKeepTheirOrderWithoutRepeatsAtAFewComparisonsEach)
{
    // Each tag twice, the second time in capitals: the list keeps the first
    // spelling of each, in order. Sizes eight times apart cost eight times
    // the comparisons, give or take a logarithm, not sixty-four times.
    auto declaration = [](int tags) {
        std::string list;
        for (int i = 0; i < tags; ++i)
            list += "<string>e" + std::to_string(i) + "</string>";
        for (int i = 0; i < tags; ++i)
            list += "<string>E" + std::to_string(i) + "</string>";
        return Declaration("com.acme.many", "<key>UTTypeTagSpecification</key><dict>"
                                            "<key>public.filename-extension</key><array>" + list + "</array>"
                                            "<key>public.mime-type</key><array>" + list + "</array></dict>");
    };
    uint64_t small = 0, large = 0;
    // The small load exists only to measure the comparisons for 500 tags. Its manager is discarded
    // at once.
    Load(declaration(500), &small);
    VRefPtr<VUTIManager> manager = Load(declaration(4000), &large);
    VUTI* many = manager->GetUTI(VString("com.acme.many"));
    ASSERT_TRUE(many);
    for (const std::vector<VString>* list : {&many->GetExtensionsVector(), &many->GetMIMETypesVector()}) {
        // 8000 strings were written per list. Only 4000 remain, so each capitalized repeat was
        // dropped as a duplicate of its lowercase form.
        ASSERT_EQ(4000u, list->size());
        // Samples indexes 0, 397, …, 3970. Each must still hold the lowercase spelling at its
        // original position.
        for (size_t i = 0; i < list->size(); i += 397)
            EXPECT_EQ("e" + std::to_string(i), to_string((*list)[i]));
    }
    // E3999 matches the kept e3999 without regard to case. e4000 was never written.
    EXPECT_TRUE(many->ConformsToExtension(VString("E3999")));
    EXPECT_FALSE(many->ConformsToExtension(VString("e4000")));
    // The tag count grew 8 times. A bound of 16 times allows a logarithmic factor, but a quadratic
    // cost, 64 times, fails.
    EXPECT_LE(large, 16 * small) << small << " then " << large;
}

TEST_F(VUTIManagerLoadTest, ManyDeclarationsAreProcessedAtAFewComparisonsEach)
{
    // Every type names two parents nobody declares, the last type also the
    // first one. Only the placeholders are looked at, not every pair of types.
    auto declarations = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            const std::string other = "com.other.t" + std::to_string(i);
            // Every type but the last names public.text as its third parent. The last names
            // com.acme.t0, which was declared first, so exactly one real link must be made.
            const std::string last = i + 1 == count ? "com.acme.t0" : "public.text";
            text += Declaration("com.acme.t" + std::to_string(i), Conforms({"public.data", other.c_str(), last.c_str()}));
        }
        return text;
    };
    uint64_t small = 0, large = 0;
    Load(declarations(250), &small);
    VRefPtr<VUTIManager> manager = Load(declarations(2000), &large);
    EXPECT_EQ(2000, manager->GetUTIsCount());
    VUTI* first = manager->GetUTI(VString("com.acme.t0"));
    VUTI* last = manager->GetUTI(VString("com.acme.t1999"));
    ASSERT_TRUE(first && last);
    // Three parents: two placeholders for undeclared types (public.data and com.other.t1999) and
    // one real link to com.acme.t0.
    ASSERT_EQ(3u, last->GetParentUTIsMap().size());
    EXPECT_FALSE(last->GetParentUTIsMap().at(VString("com.acme.t0"))->IsTemporary());
    EXPECT_TRUE(last->GetParentUTIsMap().at(VString("public.data"))->IsTemporary());
    EXPECT_TRUE(first->IsChild(last));
    EXPECT_TRUE(last->ConformsToIdentifier(VString("com.acme.t0")));
    EXPECT_LE(large, 16 * small) << small << " then " << large;
}

TEST_F(VUTIManagerLoadTest, AChainOfConformancesIsLinkedAtAFewComparisonsEach)
{
    // Each type conforms to the one before it; the identifiers sort along the
    // chain or against it, so that it is linked from either end. Checking each
    // link walked every descendant of every ancestor: the cube of the length.
    auto chain = [](int count, bool reversed) {
        std::string text;
        // Both numberings have seven digits, so sorting the text follows the numbers. Forward ids
        // ascend 1000000…1001999 along the chain, while reversed ids descend from 9999999 against
        // it.
        auto id = [reversed](int i) { return "com.acme.t" + std::to_string(reversed ? 9999999 - i : 1000000 + i); };
        for (int i = 0; i < count; ++i)
            text += Declaration(id(i), Conforms({i == 0 ? "public.data" : id(i - 1).c_str()}));
        return std::make_pair(text, id);
    };
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        uint64_t small = 0, large = 0;
        Load(chain(250, reversed).first, &small);
        auto [text, id] = chain(2000, reversed);
        VRefPtr<VUTIManager> manager = Load(text, &large);
        ASSERT_EQ(2000, manager->GetUTIsCount());
        // Every link is made: each type after the first has exactly one parent, real, and it is
        // the type before it.
        for (int i = 1; i < 2000; ++i) {
            VUTI* type = manager->GetUTI(VString(id(i).c_str()));
            ASSERT_TRUE(type);
            ASSERT_EQ(1u, type->GetParentUTIsMap().size());
            const VUTI* parent = type->GetParentUTIsMap().begin()->second;
            ASSERT_FALSE(parent->IsTemporary()) << i;
            ASSERT_EQ(id(i - 1), to_string(parent->GetIdentifier()));
        }
        // Conformance walks the whole chain of 1999 links from the last type back to the first.
        EXPECT_TRUE(manager->GetUTI(VString(id(1999).c_str()))->ConformsToIdentifier(VString(id(0).c_str())));
        EXPECT_LE(large, 16 * small) << small << " then " << large;
    }
}

// Links the declared types of manager as every pair of them was once checked:
// a type A is made the parent of a type B that names it through a
// placeholder, unless B already conforms to A or to an ancestor of A, or A
// conforms to itself; A in map order, then B.
void LinkEveryPair(VUTIManager& manager, const std::vector<std::string>& ids)
{
    // GetUTI gives null for an identifier that was not declared. Callers pass only declared ids.
    std::vector<VUTI*> types;
    for (const std::string& id : ids)
        types.push_back(manager.GetUTI(VString(id.c_str())));
    // Sorting with VUTILess makes the outer loop visit types in the same order as the manager's
    // map.
    std::sort(types.begin(), types.end(),
              [](VUTI* x, VUTI* y) { return VUTILess()(x->GetIdentifier(), y->GetIdentifier()); });
    for (VUTI* a : types) {
        for (VUTI* b : types) {
            if (a == b)
                continue;
            auto placeholder = b->GetParentUTIsMap().find(a->GetIdentifier());
            if (placeholder == b->GetParentUTIsMap().end() || !placeholder->second->IsTemporary())
                continue;
            if (a->IsChildOrChildOfAParent(b) || a->IsParent(placeholder->second))
                continue;
            // The placeholder is removed before the real parent is added. The entry under that
            // identifier then ends up holding the real type.
            b->RemoveTemporaryUTI(a->GetIdentifier());
            a->AddChildUTI(b);
            b->AddParentUTI(a);
        }
    }
}

// Each type's parents and children, placeholders marked.
std::string Links(VUTIManager& manager, const std::vector<std::string>& ids)
{
    // One line per type in the order of ids: "id < parents > children". A placeholder parent is
    // marked with "?". Both sides iterate the same map order, so the texts of two managers can be
    // compared directly.
    std::string text;
    for (const std::string& id : ids) {
        VUTI* type = manager.GetUTI(VString(id.c_str()));
        text += id + " <";
        for (const auto& [parentID, parent] : type->GetParentUTIsMap())
            text += " " + to_string(parentID) + (parent->IsTemporary() ? "?" : "");
        text += " >";
        for (const auto& entry : type->GetChildrenUTIsMap())
            text += " " + to_string(entry.first);
        text += "\n";
    }
    return text;
}

TEST_F(VUTIManagerLoadTest, LinksAreThoseOfCheckingEveryPair)
{
    // Random declarations of a few types, each conforming to up to three of
    // them (itself, in circles, in other cases of letters, undeclared ones):
    // the links made are those the check of every pair made.
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator, so every run draws the same 300 rounds. The
    // higher bits are taken by shifting right 16.
    auto random = [&](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % below;
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Between 2 and 13 types per round.
        const int count = 2 + static_cast<int>(random(12));
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i)
            ids.push_back("com.acme.t" + std::to_string(i));
        std::string text;
        // The reference is built by hand: each type gets placeholder parents exactly as written in
        // the text and is added unlinked. LinkEveryPair then links them.
        VRefPtr<VUTIManager> reference = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        for (int i = 0; i < count; ++i) {
            std::string list = "<key>UTTypeConformsTo</key><array>";
            VRefPtr<VUTI> type = VRefPtr<VUTI>::Adopt(new VUTI(VString(ids[i].c_str())));
            // Zero to three parents each. One in eight is an undeclared name; the others are any
            // of the types, the type itself included. One in four is uppercased.
            const uint32_t parents = random(4);
            for (uint32_t p = 0; p < parents; ++p) {
                std::string parent = random(8) == 0 ? "com.other.x" : ids[random(count)];
                if (random(4) == 0)
                    std::transform(parent.begin(), parent.end(), parent.begin(), ::toupper);
                list += "<string>" + parent + "</string>";
                VRefPtr<VUTI> placeholder = VRefPtr<VUTI>::Adopt(new VUTI(VString(parent.c_str()), true));
                type->AddParentUTI(placeholder.Get());
            }
            text += Declaration(ids[i], list + "</array>");
            reference->AddNewUTI(type.Get());
        }
        // The same text goes through the real loader, which links the types itself.
        VRefPtr<VUTIManager> linked = Load(text);
        // The same declarations, linked pair by pair.
        LinkEveryPair(*reference, ids);
        EXPECT_EQ(Links(*reference, ids), Links(*linked, ids));
    }
}

TEST_F(VUTIManagerLoadTest, ShapesAreLinkedAsCheckingEveryPairLinksThem)
{
    // Fan-in: one type conforms to every other. Fan-out: every other type
    // conforms to one. Diamond: bottom conforms to left, right and base,
    // left and right to base; left and right are linked first, so base is
    // linked to bottom through them and its placeholder stays.
    auto fanIn = [](int n) {
        std::string text, list = "<key>UTTypeConformsTo</key><array>";
        std::vector<std::string> ids;
        for (int i = 0; i < n; ++i) {
            ids.push_back("com.x.t" + std::to_string(i));
            text += Declaration(ids.back(), "");
            list += "<string>" + ids.back() + "</string>";
        }
        ids.push_back("com.x.all");
        return std::make_pair(text + Declaration("com.x.all", list + "</array>"), ids);
    };
    auto fanOut = [](int n) {
        std::string text = Declaration("com.x.root", "");
        std::vector<std::string> ids{"com.x.root"};
        for (int i = 0; i < n; ++i) {
            ids.push_back("com.x.t" + std::to_string(i));
            text += Declaration(ids.back(), Conforms({"com.x.root"}));
        }
        return std::make_pair(text, ids);
    };
    // In sorted order, left and right come first. When base's turn comes, bottom already reaches
    // base through them, so base is not linked to bottom. Bottom's entry stays "d.z.base?", and
    // base lists only left and right as children.
    const std::vector<std::string> diamondIDs{"d.a.left", "d.b.right", "d.y.bottom", "d.z.base"};
    const std::string diamond = Declaration("d.a.left", Conforms({"d.z.base"})) +
                                Declaration("d.b.right", Conforms({"d.z.base"})) +
                                Declaration("d.y.bottom", Conforms({"d.a.left", "d.b.right", "d.z.base"})) +
                                Declaration("d.z.base", "");
    const struct {
        const char* label;
        std::pair<std::string, std::vector<std::string>> shape;
        // Null for the wide shapes. They are checked only against the pair-by-pair reference.
        const char* expected;  // the links, when short enough to spell out
    } cases[] = {
        {"fan-in", fanIn(3),
         "com.x.t0 < > com.x.all\ncom.x.t1 < > com.x.all\ncom.x.t2 < > com.x.all\n"
         "com.x.all < com.x.t0 com.x.t1 com.x.t2 >\n"},
        {"fan-in, wide", fanIn(60), nullptr},
        {"fan-out", fanOut(60), nullptr},
        {"diamond", {diamond, diamondIDs},
         "d.a.left < d.z.base > d.y.bottom\nd.b.right < d.z.base > d.y.bottom\n"
         "d.y.bottom < d.a.left d.b.right d.z.base? >\nd.z.base < > d.a.left d.b.right\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto& [text, ids] = c.shape;
        VRefPtr<VUTIManager> linked = Load(text);
        if (c.expected) {
            EXPECT_EQ(c.expected, Links(*linked, ids));
        }
        VRefPtr<VUTIManager> reference = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        // The same declarations read without processing, then linked pair by pair.
        VRefPtr<VFile> file = VRefPtr<VFile>::Adopt(new VFile(fTemp.FilePath("Info.plist")));
        // Reads the Info.plist that Load just wrote, under the same path, without linking. The
        // reference therefore starts from the same unlinked declarations.
        reference->AnalyzeXMLFile(file.Get());
        LinkEveryPair(*reference, ids);
        EXPECT_EQ(Links(*reference, ids), Links(*linked, ids));
        // No type in any shape reaches an undeclared identifier.
        for (const std::string& id : ids)
            EXPECT_FALSE(linked->GetUTI(VString(id.c_str()))->ConformsToIdentifier(VString("com.x.none"))) << id;
    }
    VRefPtr<VUTIManager> linked = Load(diamond);
    VUTI* bottom = linked->GetUTI(VString("d.y.bottom"));
    ASSERT_TRUE(bottom);
    // Bottom's direct entry for base is still a placeholder, yet it conforms to base through left
    // or right, and without regard to case.
    EXPECT_TRUE(bottom->ConformsToIdentifier(VString("D.Z.BASE")));
    // Types that share a parent do not conform to each other.
    EXPECT_FALSE(linked->GetUTI(VString("d.a.left"))->ConformsToIdentifier(VString("d.b.right")));
}

TEST_F(VUTIManagerLoadTest, ATypeConformingToManyIsLinkedAtAFewStepsEach)
{
    // One type names every other declared type as a parent, or every other
    // type names one: each check walked all the parents (or children) linked
    // so far, the square of their count.
    auto fanIn = [](int n) {
        std::string text, list = "<key>UTTypeConformsTo</key><array>";
        for (int i = 0; i < n; ++i) {
            text += Declaration("com.x.t" + std::to_string(i), "");
            list += "<string>com.x.t" + std::to_string(i) + "</string>";
        }
        return text + Declaration("com.x.all", list + "</array>");
    };
    auto fanOut = [](int n) {
        std::string text = Declaration("com.x.root", "");
        for (int i = 0; i < n; ++i)
            text += Declaration("com.x.t" + std::to_string(i), Conforms({"com.x.root"}));
        return text;
    };
    for (const auto& shape : {std::function<std::string(int)>(fanIn), std::function<std::string(int)>(fanOut)}) {
        uint64_t steps[2] = {};
        for (int size : {250, 2000}) {
            const uint64_t before = _GetUTILinkStepsForTesting();
            VRefPtr<VUTIManager> manager = Load(shape(size));
            steps[size == 2000] = _GetUTILinkStepsForTesting() - before;
            // n declared types plus com.x.all or com.x.root.
            ASSERT_EQ(size + 1, manager->GetUTIsCount());
        }
        // The floor of 250 keeps a very small first count from making the bound too tight. A
        // factor of 16 for 8 times the size rules out a quadratic cost of 64 times.
        EXPECT_LE(steps[1], 16 * std::max<uint64_t>(steps[0], 250)) << steps[0] << " then " << steps[1];
    }
    VRefPtr<VUTIManager> manager = Load(fanIn(2000));
    VUTI* all = manager->GetUTI(VString("com.x.all"));
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->ConformsToIdentifier(VString("com.x.t1999")));
    EXPECT_TRUE(all->ConformsToIdentifier(VString("com.x.t0")));
    // After linking, every parent of the fan-in type is the real declared type. None remains a
    // placeholder.
    for (const auto& parent : all->GetParentUTIsMap())
        ASSERT_FALSE(parent.second->IsTemporary()) << to_string(parent.first);
}

TEST_F(VUTIManagerLoadTest, AnIdentifierAndDescriptionInManyPiecesAreReadWhole)
{
    // Comments split the texts into 100,000 pieces each. The type is given
    // each text once, whole: as many units as the texts hold. Giving it the
    // text read so far again for every piece gave it the square of that over
    // two, here five billion units a text. (bench_readers_xml times it.)
    constexpr int kPieces = 100000;
    std::string id = "com.acme.", description, text;
    // Each piece adds one character and an empty comment of seven characters, 8 in all, to each of
    // the two texts. That makes 16 per piece, plus room for the tags.
    text.reserve(static_cast<size_t>(kPieces) * 16 + 200);
    text = "<dict><key>UTTypeIdentifier</key><string>" + id;
    for (int i = 0; i < kPieces; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        id += c;
        text += c;
        text += "<!---->";
    }
    text += "</string><key>UTTypeDescription</key><string>";
    for (int i = 0; i < kPieces; ++i) {
        const char c = static_cast<char>('A' + i % 26);
        description += c;
        text += c;
        text += "<!---->";
    }
    text += "</string></dict>";

    const uint64_t before = _GetUTITextUnitsTakenForTesting();
    VRefPtr<VUTIManager> manager = Load(text);
    const uint64_t taken = _GetUTITextUnitsTakenForTesting() - before;
    // The identifier holds 9 + 100000 characters and the description 100000. The units handed to
    // the type may not exceed their sum.
    EXPECT_LE(taken, id.size() + description.size());
    VUTI* uti = manager->GetUTI(VString(id.c_str()));
    ASSERT_TRUE(uti);
    // The description arrives whole, all its pieces joined in order.
    EXPECT_EQ(description, to_string(uti->GetDescription()));
}

TEST(VUTIManagerSingletonTest, ProcessInstanceAndMissingFiles)
{
    // The manager is a single process-wide instance: a second call returns the same pointer.
    VUTIManager* manager = VUTIManager::GetUTIManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager, VUTIManager::GetUTIManager());
    // A null file and a path that does not exist both make loading fail.
    EXPECT_FALSE(manager->LoadXMLFile(nullptr));
    VRefPtr<VFile> missing = VRefPtr<VFile>::Adopt(new VFile(VString("/nonexistent/Info.plist"), FPS_POSIX));
    EXPECT_FALSE(manager->LoadXMLFile(missing.Get()));
    EXPECT_TRUE(VUTIManager::DeInit());
    // Identifier equality ignores case.
    EXPECT_TRUE(VUTIManager::UTTypeEqual(VString("Public.Data"), VString("public.data")));
}

}  // namespace
}  // namespace bkit::test
