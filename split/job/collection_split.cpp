#include "job/collection_split.h"

#include "files/file_error.h"
#include "files/folders.h"
#include "files/paths.h"
#include "one_pass/mailboxes.h"
#include "split.h"

namespace sifterly {

namespace {

// The progress of each mailbox told as that of the whole run: the files
// written counted on from those of the mailboxes before.
class CollectionProgress final : public SplitProgress {
public:
    explicit CollectionProgress(SplitProgress& whole) : whole_(whole) {}

    void next_mailbox(std::int64_t written) { before_ = written; }

    void scan_started(std::int64_t size) override { whole_.scan_started(size); }
    void reading(std::int64_t offset) override { whole_.reading(offset); }
    void found(std::int32_t count) override { whole_.found(count); }
    void scan_ended(std::int64_t size) override { whole_.scan_ended(size); }
    void written(std::int64_t message, std::int64_t total) override
    {
        whole_.written(before_ + message, total > 0 ? before_ + total : 0);
    }
    void streamed(std::int64_t read, std::int64_t size) override { whole_.streamed(read, size); }
    bool stop_requested() override { return whole_.stop_requested(); }

private:
    SplitProgress& whole_;
    std::int64_t before_ = 0;
};

// The folder of one mailbox in the target: made on demand, and removed
// again, where this run made it, when no file went in.
class MailboxFolder {
public:
    // Where `make` says not, it is only named (a split that compares).
    MailboxFolder(const std::string& target, const CollectedMailbox& mailbox,
                  const Collection& collection, bool make)
        : target_(target),
          parts_(mailbox.folder),
          collection_(collection),
          make_(make)
    {
    }

    std::string prefix() const
    {
        std::string path = with_trailing_delimiter(target_);
        for (const std::string& part : parts_)
            path += part + "/";
        return path;
    }

    void make()
    {
        if (!make_)
            return;
        // Checked where it stands so far: what is made in it lies where it does.
        std::string path = target_;
        for (const std::string& part : parts_) {
            const std::string deeper = with_trailing_delimiter(path) + part;
            if (!directory_exists(deeper))
                break;
            path = deeper;
            ++stood_;
        }
        collection_.check_outside(path);
        make_folders(target_, parts_);
    }

    // Removes the levels this run made, where they are empty.
    void remove_if_unused() const
    {
        for (std::size_t level = parts_.size(); make_ && level > stood_; --level) {
            std::string path = target_;
            for (std::size_t k = 0; k < level; ++k)
                path = with_trailing_delimiter(path) + parts_[k];
            remove_if_empty(path);
        }
    }

private:
    std::string target_;
    std::vector<std::string> parts_;
    const Collection& collection_;
    bool make_;
    std::size_t stood_ = 0;
};

} // namespace

CollectionTotals split_collection(Collection& collection, const CollectionRun& run,
                                  SplitProgress& progress)
{
    CollectionTotals totals;
    CollectionProgress each(progress);
    while (std::optional<CollectedMailbox> collected = collection.next()) {
        MessagePlan plan = run.plan;
        if (run.choose && !run.choose(collected->mailbox, plan.selection))
            continue;
        if (run.before)
            run.before(collected->mailbox);
        CollectedSplit split{.mailbox = collected->mailbox.name(),
                             .folder = collected->folder_path()};
        std::optional<FolderRecorder> recorder;
        if (plan.recorder)
            plan.recorder = &recorder.emplace(*plan.recorder, split.folder, split.mailbox);
        SplitJob job(std::move(collected->mailbox), run.format);
        job.set_plan(std::move(plan));
        each.next_mailbox(totals.chosen);
        try {
            if (!run.target) {
                split.chosen = job.count_only(each);
            } else {
                MailboxFolder folder(*run.target, *collected, collection, plan.verify == nullptr);
                try {
                    if (job.one_pass()) {
                        folder.make();
                        split.chosen = job.split_in_one_pass(folder.prefix(), each);
                    } else if (job.count(each) > 0) {
                        folder.make();
                        split.chosen = job.extract(folder.prefix(), each);
                    }
                } catch (...) {
                    folder.remove_if_unused();
                    throw;
                }
                if (split.chosen == 0)
                    folder.remove_if_unused();
            }
        } catch (const Stopped& stopped) {
            // Stopped in a count: nothing written, unless by the mailboxes before.
            if (stopped.total() == 0 && totals.chosen == 0)
                throw;
            throw Stopped(totals.chosen + stopped.written(), -1);
        }
        split.facts = job.facts();
        totals.mailboxes += split.facts.archive
            ? static_cast<std::int64_t>(split.facts.archive->mailboxes.size())
            : 1;
        totals.found += split.facts.messages;
        totals.chosen += split.chosen;
        if (run.done)
            run.done(split);
    }
    return totals;
}

} // namespace sifterly
