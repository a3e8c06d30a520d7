// VMessageQueueTest.cpp - order, coalescing, wake-ups and cancelling of queues.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "basekit/runtime/VMessageQueue.h"
#include "basekit/runtime/VSystem.h"
#include "VMessageTestSupport.h"

namespace bkit {
namespace {

using testing::EnsureTaskManager;
using testing::NumberedMessage;
using testing::RecordingTarget;

// Takes every message out of the queue and answers their numbers.
std::vector<int> Drain(VMessageQueue& queue)
{
    // Drain stops when RetainMessage answers null, which is what an empty queue gives; each
    // message is released after its number is read, so only the references the test still holds
    // remain.
    std::vector<int> numbers;
    while (VMessage* message = queue.RetainMessage()) {
        // The cast assumes every queued message is a NumberedMessage; CoalescingMessage derives
        // from it, so its queues can be drained too.
        numbers.push_back(static_cast<NumberedMessage*>(message)->GetNumber());
        message->Release();
    }
    return numbers;
}

// Each test gets a fresh queue; fQueue is built when the fixture is constructed, before SetUp
// runs, and TearDown drops the fixture's reference.
class VMessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureTaskManager(); }
    void TearDown() override { fQueue->Release(); }

    // Adds a new unbound numbered message; the queue keeps the only reference.
    bool Add(VMessage* message)
    {
        // The result is read before Release, because after Release the queue may hold the only
        // reference to the message.
        const bool added = fQueue->AddMessage(message);
        message->Release();
        return added;
    }

    VMessageQueue* fQueue = new VMessageQueue;
};

TEST_F(VMessageQueueTest, TakesMessagesInArrivalOrderAndCountsThem)
{
    EXPECT_TRUE(fQueue->IsEmpty());
    // The stamp grows by one for each added message, so five adds move it from stamp to stamp + 5.
    const uint32_t stamp = fQueue->GetStamp();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(Add(new NumberedMessage(i)));
    EXPECT_EQ(fQueue->CountMessages(), 5);
    EXPECT_EQ(fQueue->GetStamp(), stamp + 5);
    EXPECT_EQ(Drain(*fQueue), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(fQueue->IsEmpty());
    // An empty queue answers null at once rather than blocking.
    EXPECT_EQ(fQueue->RetainMessage(), nullptr);
}

// A message whose coalescing is decided by the test; it records who asked it.
class CoalescingMessage : public NumberedMessage {
public:
    CoalescingMessage(int number, int signature, bool keepNewer)
        : NumberedMessage(number), fSignature(signature), fKeepNewer(keepNewer)
    {
    }
    int GetCoalescingSignature() const override { return fSignature; }
    // Records the number of the message offered to it; returning false means the newer one is
    // absorbed and not queued, returning true means both stay queued.
    bool DoCoalesce(const VMessage& newer) override
    {
        fOfferedNumbers.push_back(static_cast<const NumberedMessage&>(newer).GetNumber());
        return fKeepNewer;
    }
    std::vector<int> fOfferedNumbers;

private:
    int fSignature;
    bool fKeepNewer;
};

TEST_F(VMessageQueueTest, CoalescesBySignatureWithTheFirstQueuedMatch)
{
    struct Case {
        const char* name;
        int queuedSignature;
        bool queuedKeepsNewer;
        int newSignature;
        bool expectAdded;
        bool expectOffered;
    };
    // Trace of "absorbed": the queued message has signature 7 and answers false, so the newer
    // signature-7 message is refused, the count stays 1 and one offer is recorded; with signature
    // 0 no offer is made even though the signatures match.
    const Case cases[] = {
        {"absorbed", 7, false, 7, false, true},
        {"kept beside", 7, true, 7, true, true},
        {"other signature", 7, false, 8, true, false},
        {"signature 0 never coalesces", 0, false, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses its own queue so that messages left by one case cannot coalesce with the
        // next.
        VMessageQueue* queue = new VMessageQueue;
        auto* queued = new CoalescingMessage(1, c.queuedSignature, c.queuedKeepsNewer);
        ASSERT_TRUE(queue->AddMessage(queued));
        // The newer message's own keepNewer is never consulted, since only already queued messages
        // are asked.
        auto* newer = new CoalescingMessage(2, c.newSignature, false);
        EXPECT_EQ(queue->AddMessage(newer), c.expectAdded);
        EXPECT_EQ(queue->CountMessages(), c.expectAdded ? 2 : 1);
        EXPECT_EQ(queued->fOfferedNumbers.size(), c.expectOffered ? 1u : 0u);
        queued->Release();
        newer->Release();
        queue->Release();
    }

    // Only the first queued message with the signature is asked.
    auto* first = new CoalescingMessage(1, 5, true);
    auto* between = new CoalescingMessage(2, 6, false);
    auto* second = new CoalescingMessage(3, 5, false);
    for (VMessage* m : {static_cast<VMessage*>(first), static_cast<VMessage*>(between), static_cast<VMessage*>(second)})
        ASSERT_TRUE(fQueue->AddMessage(m));
    auto* newest = new CoalescingMessage(4, 5, false);
    EXPECT_TRUE(fQueue->AddMessage(newest));
    EXPECT_EQ(first->fOfferedNumbers, (std::vector<int>{3, 4}));
    EXPECT_TRUE(second->fOfferedNumbers.empty());
    EXPECT_EQ(Drain(*fQueue), (std::vector<int>{1, 2, 3, 4}));
    // The queue was drained above, so these releases drop the test's own references.
    for (VMessage* m : {static_cast<VMessage*>(first), static_cast<VMessage*>(between), static_cast<VMessage*>(second),
                        static_cast<VMessage*>(newest)})
        m->Release();
}

TEST_F(VMessageQueueTest, WakeUpEndsAWaitWithoutMessageAndIsConsumedOnce)
{
    const uint32_t stamp = fQueue->GetStamp();
    // A wake-up advances the stamp by one, just as an added message does.
    fQueue->SetEvent();
    EXPECT_EQ(fQueue->GetStamp(), stamp + 1);

    bool timedOut = true;
    // The wake-up ends even a long wait at once with null and timedOut false, which tells it apart
    // from a time-out.
    EXPECT_EQ(fQueue->RetainMessageWithTimeout(5000, &timedOut), nullptr);
    EXPECT_FALSE(timedOut);

    // Consumed: the next wait runs out.
    EXPECT_EQ(fQueue->RetainMessageWithTimeout(20, &timedOut), nullptr);
    EXPECT_TRUE(timedOut);

    // A wake-up comes before a queued message; the message stays.
    ASSERT_TRUE(Add(new NumberedMessage(9)));
    fQueue->SetEvent();
    EXPECT_EQ(fQueue->RetainMessageWithTimeout(5000, &timedOut), nullptr);
    EXPECT_FALSE(timedOut);
    VMessage* message = fQueue->RetainMessageWithTimeout(5000, &timedOut);
    ASSERT_NE(message, nullptr);
    EXPECT_FALSE(timedOut);
    message->Release();

    // Wait consumes a wake-up the same way.
    fQueue->SetEvent();
    // Wait answers true for the wake-up and false when its 10 ms run out with nothing pending.
    EXPECT_TRUE(fQueue->Wait(5000));
    EXPECT_FALSE(fQueue->Wait(10));
}

TEST_F(VMessageQueueTest, WakeUpSurvivesTakingTheLastMessage)
{
    // The event stays set for a pending wake-up even when the queue empties;
    // otherwise the owner would sleep through it.
    ASSERT_TRUE(Add(new NumberedMessage(1)));
    fQueue->SetEvent();
    VMessage* message = fQueue->RetainMessage();
    ASSERT_NE(message, nullptr);
    message->Release();

    // A wait that slept through the wake-up would run out a minute: no busy
    // machine takes that long over a wait that ends at once.
    constexpr int32_t kLongWait = 60000;
    bool timedOut = true;
    const uint64_t start = VSystem::GetCurrentTime();
    EXPECT_EQ(fQueue->RetainMessageWithTimeout(kLongWait, &timedOut), nullptr);
    EXPECT_FALSE(timedOut);
    // Only an elapsed time under the full minute proves that the wait ended on the wake-up rather
    // than on its time-out.
    EXPECT_LT(VSystem::GetCurrentTime() - start, static_cast<uint64_t>(kLongWait));
}

TEST_F(VMessageQueueTest, AWaitingThreadWakesForAMessageFromAnother)
{
    VMessage* received = nullptr;
    bool timedOut = true;
    // The waiter's time-out of -1 is expected to last until the message arrives, so join returns
    // only after the add.
    std::thread waiter([&] { received = fQueue->RetainMessageWithTimeout(-1, &timedOut); });
    // The pause gives the waiter time to start waiting; the test passes whichever of the two comes
    // first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Add(new NumberedMessage(3)));
    waiter.join();
    ASSERT_NE(received, nullptr);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(static_cast<NumberedMessage*>(received)->GetNumber(), 3);
    received->Release();
}

TEST_F(VMessageQueueTest, CancellingByTargetAbortsOnlyItsMessagesAndKeepsOrder)
{
    RecordingTarget mine;
    RecordingTarget other;
    std::vector<VMessage*> messages;
    struct Entry {
        int number;
        IMessageable* target;
    };
    // Two bound to mine, two to other, two unbound, interleaved so that the kept order can be
    // checked.
    const Entry entries[] = {{0, &mine}, {1, &other}, {2, nullptr}, {3, &mine}, {4, &other}, {5, nullptr}};
    for (const Entry& e : entries) {
        VMessage* m = new NumberedMessage(e.number);
        if (e.target) {
            ASSERT_TRUE(m->ActivateContext(e.target));
        }
        ASSERT_TRUE(fQueue->AddMessage(m));
        messages.push_back(m);
    }

    // Numbers 0 and 3 are bound to mine, so 6 - 2 = 4 messages remain.
    fQueue->CancelMessages(&mine);
    EXPECT_EQ(fQueue->CountMessages(), 4);
    // Removes 2 and 5 and leaves 1 and 4 queued, in that order.
    fQueue->CancelMessages(nullptr);  // the unbound ones
    EXPECT_TRUE(messages[0]->IsAborted());
    EXPECT_TRUE(messages[3]->IsAborted());
    EXPECT_FALSE(messages[1]->IsAborted());
    // Cancelling also unbinds an aborted message from its target.
    EXPECT_FALSE(messages[0]->IsBound());

    // RemoveMessage takes one out without aborting it.
    EXPECT_TRUE(fQueue->RemoveMessage(messages[4]));
    // The second removal fails because the message is no longer queued.
    EXPECT_FALSE(fQueue->RemoveMessage(messages[4]));
    EXPECT_FALSE(messages[4]->IsAborted());
    EXPECT_EQ(Drain(*fQueue), std::vector<int>{1});

    // Cancelling everything aborts bound messages.
    ASSERT_TRUE(fQueue->AddMessage(messages[4]));
    fQueue->CancelMessages();
    EXPECT_TRUE(fQueue->IsEmpty());
    EXPECT_TRUE(messages[4]->IsAborted());
    bool timedOut = false;
    // CancelMessages leaves no wake-up behind: a 10 ms wait runs out.
    EXPECT_EQ(fQueue->RetainMessageWithTimeout(10, &timedOut), nullptr);
    EXPECT_TRUE(timedOut);

    // Each message is unbound before release; messages still bound to mine or other would
    // otherwise outlive their targets' binding.
    for (VMessage* m : messages) {
        m->ActivateContext(nullptr);
        m->Release();
    }
}

}  // namespace
}  // namespace bkit
