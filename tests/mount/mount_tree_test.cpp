// The mount's tree: built from an archive's folders and entries, looked up
// by path and inode, and changed by the write side's primitives.
#include "mount/mount_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The names of a folder's children in the tree's own order, with a '/' after each folder. An inode
// that is no folder has no list of children, and value() then throws, which fails the test.
std::vector<std::string> Names(const MountTree& tree, uint64_t folder) {
  std::vector<std::string> names;
  const std::optional<std::vector<NodeInfo>> children = tree.Children(folder);
  for (const NodeInfo& child : children.value()) names.push_back(child.name + (child.folder ? "/" : ""));
  return names;
}

void Build(MountTree& tree, std::vector<MountTree::LeftOut>* leftOut = nullptr) {
  // A subfolder is listed before the folder that holds it, so the tree may not count on parents
  // coming first. The number of each entry is what source.entry gives back later. Entries 0, 1, 2
  // and 9 get into the tree; the other six each break a rule and are reported in leftOut, in the
  // order given.
  tree.Build({"music/deep", "music", "empty"},
             {{0, "read me.txt", 5}, {1, "music/a.wav", 100}, {2, "music/deep/b.wav", 7},
              {3, "only/by name/c.txt", 3}, {4, "music", 9}, {5, "music/a.wav", 1},
              {6, "/abs.txt", 1}, {7, "music/../up.txt", 1}, {8, "empty/./d.txt", 1},
              {9, "empty/e.txt", 3}},
             leftOut);
}

TEST(MountTree, BuildsFoldersAndEntries) {
  std::vector<MountTree::LeftOut> leftOut;
  MountTree tree;
  Build(tree, &leftOut);
  std::vector<std::string> leftOutNames;
  for (const MountTree::LeftOut& left : leftOut) leftOutNames.push_back(left.name + ": " + left.why);
  // Not the order given: 'empty' came last in the folder list and stands first here.
  EXPECT_EQ(Names(tree, MountTree::ROOT), (std::vector<std::string>{"empty/", "music/", "read me.txt"}));
  const auto a = tree.Lookup("/music/a.wav");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->folder);
  EXPECT_EQ(a->size, 100);
  EXPECT_EQ(a->source.kind, NodeSource::Kind::ENTRY);
  EXPECT_EQ(a->source.entry, 1u);
  ASSERT_TRUE(tree.Lookup("/empty/e.txt"));
  EXPECT_EQ(tree.Lookup("/empty/e.txt")->source.entry, 9u);
  // Left out as extraction leaves them out: an entry whose folder has no
  // record, a name taken by a folder or an earlier entry, names that would
  // leave the folder or have empty components.
  EXPECT_EQ(leftOutNames, (std::vector<std::string>{
                              "only/by name/c.txt: its folder is not in the archive's folder list",
                              "music: its name is taken by a folder or an entry before it",
                              "music/a.wav: its name is taken by a folder or an entry before it",
                              "/abs.txt: its name would leave the folder",
                              "music/../up.txt: its name would leave the folder",
                              "empty/./d.txt: its name would leave the folder"}));
  // 5 + 100 + 7 + 3, for entries 0, 1, 2 and 9; what was left out does not count.
  EXPECT_EQ(tree.TotalBytes(), 115);
  // The root, 3 folders, 4 files.
  EXPECT_EQ(tree.NodeCount(), 8u);
  EXPECT_EQ(tree.Lookup("/")->inode, MountTree::ROOT);
  // Counts the folders directly inside, here just 'deep', and not the file a.wav.
  EXPECT_EQ(tree.Lookup("/music")->folderCount, 1u);
}

TEST(MountTree, LooksUpPathsAndInodes) {
  MountTree tree;
  Build(tree);
  const auto deep = tree.Lookup("/music/deep/b.wav");
  ASSERT_TRUE(deep);
  EXPECT_EQ(tree.Get(deep->inode)->name, "b.wav");
  EXPECT_EQ(*tree.PathOf(deep->inode), "music/deep/b.wav");
  EXPECT_EQ(tree.Get(deep->parent)->name, "deep");
  EXPECT_EQ(*tree.PathOf(MountTree::ROOT), "");
  // A file has nothing below it, '..' is not resolved even where it would lead back to the root,
  // and upper and lower case differ.
  for (const char* missing : {"/nothing", "/read me.txt/x", "/music/../read me.txt", "/Music"}) {
    EXPECT_FALSE(tree.Lookup(missing)) << missing;
  }
  // Here deep is the file b.wav, not the folder above it, and a file has no list of children.
  EXPECT_FALSE(tree.Children(deep->inode));
  EXPECT_FALSE(tree.Get(9999));
}

TEST(MountTree, ChangesKeepInodesAndSizes) {
  MountTree tree;
  Build(tree);
  const uint64_t music = tree.Lookup("/music")->inode;
  const uint64_t empty = tree.Lookup("/empty")->inode;
  const uint64_t a = tree.Lookup("/music/a.wav")->inode;

  const uint64_t added = tree.AddFile(empty, "new.txt", 10, NodeSource::Staged("/stage/1"));
  ASSERT_NE(added, 0u);
  // An inode of 0 means that nothing was added, so 0 can never be the number of a node.
  EXPECT_EQ(tree.AddFile(empty, "new.txt", 1, {}), 0u) << "a name taken";
  EXPECT_EQ(tree.AddFile(a, "x", 1, {}), 0u) << "a file is no folder";
  // 115 + 10: the two refused files of 1 byte each added nothing.
  EXPECT_EQ(tree.TotalBytes(), 125);

  // A move keeps the inode; a file over a file replaces it.
  ASSERT_TRUE(tree.Move(added, music, "a.wav"));
  EXPECT_EQ(tree.Lookup("/music/a.wav")->inode, added);
  // The replaced file goes together with its inode, so a number kept from before the move finds
  // nothing.
  EXPECT_FALSE(tree.Get(a));
  // 125 less the 100 bytes of the replaced a.wav; the 10 of the moved file were counted already.
  EXPECT_EQ(tree.TotalBytes(), 25);
  EXPECT_EQ(Names(tree, empty), (std::vector<std::string>{"e.txt"}));

  // No folder into itself, no file over a folder, no removal of a folder
  // that holds something.
  const uint64_t deep = tree.Lookup("/music/deep")->inode;
  EXPECT_FALSE(tree.Move(music, deep, "loop"));
  EXPECT_FALSE(tree.Move(added, MountTree::ROOT, "music"));
  EXPECT_FALSE(tree.Remove(music));
  // Moving a folder takes what it holds along, and the folder counts of both the old and the new
  // parent have to follow.
  ASSERT_TRUE(tree.Move(deep, empty, "moved"));
  EXPECT_EQ(*tree.PathOf(tree.Lookup("/empty/moved/b.wav")->inode), "empty/moved/b.wav");
  EXPECT_EQ(tree.Lookup("/music")->folderCount, 0u);
  EXPECT_EQ(tree.Lookup("/empty")->folderCount, 1u);

  // The new size takes the place of the old one in the total: 25 - 10 + 40 = 55.
  ASSERT_TRUE(tree.SetSource(added, NodeSource::Staged("/stage/2"), 40));
  EXPECT_EQ(tree.Get(added)->source.stagedPath, "/stage/2");
  EXPECT_EQ(tree.TotalBytes(), 55);
  ASSERT_TRUE(tree.SetSize(added, 0));
  // What is left is read me.txt, b.wav and e.txt: 5 + 7 + 3.
  EXPECT_EQ(tree.TotalBytes(), 15);
  ASSERT_TRUE(tree.Remove(added));
  EXPECT_FALSE(tree.Lookup("/music/a.wav"));
  EXPECT_FALSE(tree.Remove(MountTree::ROOT));
  const uint64_t folder = tree.AddFolder(music, "fresh");
  ASSERT_NE(folder, 0u);
  EXPECT_EQ(tree.Lookup("/music/fresh")->inode, folder);
  // An empty folder can be removed, where music was refused above while it still held something.
  EXPECT_TRUE(tree.Remove(folder));
}

}  // namespace
