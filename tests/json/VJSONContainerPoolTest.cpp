// VJSONContainerPoolTest.cpp - the per-thread blocks of JSON containers: the
// bound of what a thread keeps, reuse, blocks made on one thread and freed on
// another, and containers in collected graphs and shared trees living in
// reused blocks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basekit/json/VJSONArray.h"
#include "basekit/json/VJSONContainerPool.h"
#include "basekit/json/VJSONGraph.h"
#include "basekit/json/VJSONImporter.h"
#include "basekit/json/VJSONObject.h"
#include "json/JSONTextTestSupport.h"

namespace bkit {
namespace {

using json_pool::KeptBlocks;
using json_pool::MaxKeptBlocks;

// Documents each thread of the exchange test reads and sends.
constexpr int kDocuments = 3000;

// Runs body on a new thread (which starts with no kept block) and waits.
template <class Body>
void OnNewThread(Body body)
{
    std::thread thread(body);
    thread.join();
}

TEST(VJSONContainerPool, ThreadsKeepUpToTheBoundAndReuseIt)
{
    OnNewThread([] {
        EXPECT_EQ(KeptBlocks(), 0u);
        const size_t bound = MaxKeptBlocks(sizeof(VJSONObject));
        std::vector<VJSONObject*> objects;
        for (size_t i = 0; i < 2 * bound + 10; ++i)
            objects.push_back(new VJSONObject());
        for (VJSONObject* object : objects)
            object->Release();
        // Past the bound the blocks went back to the system.
        const size_t kept = KeptBlocks();
        EXPECT_EQ(kept, json_pool::IsPooling() ? bound : 0u);
        objects.clear();
        for (size_t i = 0; i < kept; ++i)
            objects.push_back(new VJSONObject());
        EXPECT_EQ(KeptBlocks(), 0u);
        for (VJSONObject* object : objects)
            object->Release();
    });
}

TEST(VJSONContainerPool, ObjectsAndArraysShareReusedBlocksWhole)
{
    OnNewThread([] {
        for (int round = 0; round < 3; ++round) {
            std::vector<VJSONValue> values;
            for (int i = 0; i < 1000; ++i) {
                VJSONObject* object = new VJSONObject();
                VJSONArray* array = new VJSONArray();
                array->Push(VJSONValue(static_cast<double>(i)));
                object->SetProperty(VString("n"), VJSONValue(array));
                array->Release();
                VJSONValue value;
                value.AdoptObject(object);
                values.push_back(value);
            }
            for (int i = 0; i < 1000; ++i)
                EXPECT_EQ(values[i].GetObject()->GetProperty(VString("n")).GetArray()->GetAt(0).GetNumber(), i);
        }
    });
}

// Documents read on one thread and dropped on another, both ways at once:
// each thread's blocks move to the other and serve its next reads.
TEST(VJSONContainerPool, BlocksFreedOnAnotherThreadServeThatThread)
{
    const std::string text =
        "{\"a\":[1,2,{\"b\":\"c\"}],\"d\":{\"e\":[[],[{}]],\"f\":\"g\"},\"h\":[{\"i\":1},{\"i\":2}]}";
    struct Channel {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<VJSONValue> values;
        bool done = false;
    };
    Channel toSecond, toFirst;
    auto work = [&text](Channel& out, Channel& in) {
        int received = 0;
        for (int i = 0; i < kDocuments; ++i) {
            VJSONValue value;
            EXPECT_EQ(VJSONImporter::ParseString(text.data(), text.size(), value, 0), 0u);
            {
                std::lock_guard<std::mutex> lock(out.mutex);
                out.values.push_back(std::move(value));
            }
            out.ready.notify_one();
            // Drop what the other thread sent so far.
            std::deque<VJSONValue> taken;
            {
                std::lock_guard<std::mutex> lock(in.mutex);
                taken.swap(in.values);
            }
            for (VJSONValue& got : taken) {
                EXPECT_EQ(test::Compact(got), text);
                ++received;
            }
        }
        {
            std::lock_guard<std::mutex> lock(out.mutex);
            out.done = true;
        }
        out.ready.notify_one();
        std::unique_lock<std::mutex> lock(in.mutex);
        for (;;) {
            while (!in.values.empty()) {
                EXPECT_EQ(test::Compact(in.values.front()), text);
                in.values.pop_front();
                ++received;
            }
            if (in.done)
                break;
            in.ready.wait(lock);
        }
        EXPECT_EQ(received, kDocuments);
    };
    std::thread first([&] { work(toSecond, toFirst); });
    std::thread second([&] { work(toFirst, toSecond); });
    first.join();
    second.join();
}

// Cycles collected with their graph, and trees under one storage locker,
// freed into the pool and made again from its blocks.
TEST(VJSONContainerPool, CollectedGraphsAndSharedTreesInReusedBlocks)
{
    OnNewThread([] {
        for (int round = 0; round < 200; ++round) {
            {
                VJSONObject* a = new VJSONObject();
                VJSONArray* b = new VJSONArray();
                a->SetProperty(VString("b"), VJSONValue(b));
                b->Push(VJSONValue(a));
                b->Push(VJSONValue(b));
                ASSERT_NE(a->_GetGraph(), nullptr);
                EXPECT_TRUE(a->_GetGraph()->HasCycle());
                b->Release();
                a->Release();
            }
            VJSONValue shared;
            const char text[] = "{\"x\":[{\"y\":1},[2]],\"z\":{}}";
            ASSERT_EQ(VJSONImporter::ParseString(text, sizeof(text) - 1, shared, VJSONImporter::kOption_SharedStorage),
                      0u);
            ASSERT_TRUE(shared.GetObject()->IsSharedGraph());
            EXPECT_EQ(test::Compact(shared), text);
            // Dropped on another thread, whose pool takes the blocks.
            std::thread dropper([value = std::move(shared)]() mutable { value.SetUndefined(); });
            dropper.join();
        }
    });
}

}  // namespace
}  // namespace bkit
