#pragma once

// Inside the core: the "labels" folder of a target, where a message file is
// found again under each of its Gmail labels, as a second name of the same
// file.

#include "unique_fd.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sifterly {

// Whether label folders get hard links (by default) or copies, as on a file
// system without links. For tests.
void use_hard_links(bool use) noexcept;

// The folder "labels" of a directory of message files, and one folder in it
// for each label, made as they are first needed. Used from one thread at a
// time.
class LabelFolders {
public:
    // `directory` (held open by the caller) is shown as `shown`, which ends
    // in "/" where it is not empty.
    LabelFolders(int directory, std::string shown);

    // Gives the complete file `name` of the directory its labels: a name in
    // each label's folder, the same name, for the same file (a copy where
    // the file system refuses a second name). What stood under that name is
    // replaced, never written into; a link where a folder should be is
    // refused. A run killed meanwhile leaves at most a hidden name, which
    // the next run into the directory removes (remove_label_leftovers).
    // Throws FileError.
    void add(const std::string& name, const std::vector<std::string>& labels);

    // How many label folders hold files.
    std::int64_t folders() const noexcept { return static_cast<std::int64_t>(used_.size()); }

private:
    // The folder of a label, created where missing; "" shown for none.
    int folder(const std::vector<std::string>& parts, std::string& shown);
    // Its path under labels/, apart from every other label's where case is ignored.
    std::string path_of(const std::vector<std::string>& parts);
    void put(int folder, const std::string& name, const std::string& shown);
    void copy(int folder, const std::string& name, const std::string& shown);

    struct OpenFolder {
        std::string path; // under labels/
        UniqueFd fd;
    };

    int directory_;
    std::string shown_;
    std::size_t kept_open_;
    UniqueFd labels_;
    std::vector<OpenFolder> open_; // the last used first
    std::set<std::string> used_;
    std::map<std::string, std::string> paths_; // by the label's own path
    std::set<std::string> folded_; // of the paths taken
};

// Removes the hidden names that a run killed while it named a file in a
// label folder of `directory` (shown as `shown`, ending in "/" where not
// empty) left there, in every label folder. Throws FileError.
void remove_label_leftovers(int directory, const std::string& shown);

} // namespace sifterly
