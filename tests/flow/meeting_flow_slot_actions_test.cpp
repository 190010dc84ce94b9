// The slot actions: what each refuses, in which order, and what a success changes and announces.
#include <gtest/gtest.h>

#include <mutex>

#include "core/load_phase.h"
#include "core/records.h"
#include "flow/flow_records.h"
#include "flow/meeting_flow_slot_actions.h"
#include "flow/meeting_flow_undo.h"

using corvale::Json;
using namespace corvale;
using namespace corvale::flow;

namespace {

// Each test starts from the defaults of the load phase: slots flow1 to flow3, flow1 active and
// revision 0. The helpers take the matching lock for a single access and return copies, so no lock
// is held while an action runs.
class SlotActions : public ::testing::Test {
 protected:
  void SetUp() override { run_load_phase({}); }
  static Json store(const char* key) { return corvale::flow::testing::store_copy(key); }
  static void put(const char* key, Json value) { corvale::flow::testing::store_put(key, std::move(value)); }
  // A successful change raises this counter by one, so an unchanged value proves that nothing was
  // announced.
  static long long revision() {
    std::lock_guard guard(STATE_LOCK);
    return STATE["flowRev"].get<long long>();
  }
  // The tests put "x" here as a marker: an action that stops the running item leaves an empty
  // string, and one that does nothing leaves the marker.
  static void mark_running(const char* id) {
    std::lock_guard guard(STATE_LOCK);
    STATE["flowActiveId"] = id;
  }
  static Json running() {
    std::lock_guard guard(STATE_LOCK);
    return STATE["flowActiveId"];
  }
};

// An outcome that converts to false means success, which is why successful calls are written as
// EXPECT_FALSE. A refusal carries an error text and a status.
std::string error_of(const FlowOutcome& outcome) { return outcome ? outcome->error : ""; }

}  // namespace

TEST_F(SlotActions, CreateTakesTheLowestFreeIdAtTheEnd) {
  put("meetingFlowOrder", {"flow1", "flow3"});
  // flow2 is absent from the order but has leftover entries, which the new slot must not inherit.
  put("meetingFlows", {{"flow1", Json::array()}, {"flow3", Json::array()}, {"flow2", {1, 2}}});
  mark_running("x");
  EXPECT_FALSE(create_meeting_flow({}));
  // The free number 2 is reused, but the slot goes to the end and not between flow1 and flow3.
  EXPECT_EQ(store("meetingFlowOrder"), Json({"flow1", "flow3", "flow2"}));
  EXPECT_EQ(store("meetingFlows")["flow2"], Json::array());
  EXPECT_EQ(store("activeMeetingFlowId"), "flow2");
  EXPECT_EQ(running(), "");
  EXPECT_EQ(revision(), 1);
  Json all = Json::array();
  for (int i = 1; i <= 12; ++i) all.push_back("flow" + std::to_string(i));
  put("meetingFlowOrder", all);
  EXPECT_EQ(error_of(create_meeting_flow({})), "流程最多 12 个");
  // A refusal leaves the revision where the first creation put it.
  EXPECT_EQ(revision(), 1);
}

TEST_F(SlotActions, SwitchAnnouncesOnlyAnotherSlot) {
  mark_running("x");
  // flow1 is active already, so the call succeeds without stopping the running item or raising the
  // revision.
  EXPECT_FALSE(switch_meeting_flow({{"flowId", "flow1"}}));
  EXPECT_EQ(running(), "x");
  EXPECT_EQ(revision(), 0);
  EXPECT_FALSE(switch_meeting_flow({{"flowId", "flow2"}}));
  EXPECT_EQ(store("activeMeetingFlowId"), "flow2");
  EXPECT_EQ(running(), "");
  EXPECT_EQ(revision(), 1);
  EXPECT_EQ(error_of(switch_meeting_flow({{"flowId", "flow9"}})), "未知流程");
}

TEST_F(SlotActions, MoveNeedsAPlainNeighbourStep) {
  struct Case {
    const char* name;
    Json body;
    const char* error;
  };
  // The direction must be the number 1 or -1 and must lead to an existing position. 1.0 passes as
  // a number, since with flow3 it is refused just for being at the end and with flow1 it works
  // below; true and "1" are refused although they could be read as 1.
  for (const Case& c : std::vector<Case>{
           {"before the first", {{"flowId", "flow1"}, {"direction", -1}}, "流程排序位置无效"},
           {"boolean", {{"flowId", "flow1"}, {"direction", true}}, "流程排序位置无效"},
           {"two", {{"flowId", "flow1"}, {"direction", 2}}, "流程排序位置无效"},
           {"text", {{"flowId", "flow1"}, {"direction", "1"}}, "流程排序位置无效"},
           {"after the last", {{"flowId", "flow3"}, {"direction", 1.0}}, "流程排序位置无效"},
           {"unknown slot", {{"flowId", "flow5"}, {"direction", 1}}, "未知流程"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(move_meeting_flow(c.body)), c.error);
  }
  EXPECT_EQ(revision(), 0);
  EXPECT_FALSE(move_meeting_flow({{"flowId", "flow1"}, {"direction", 1.0}}));
  EXPECT_EQ(store("meetingFlowOrder"), Json({"flow2", "flow1", "flow3"}));
  // Moving changes the position alone; the active slot stays the same id.
  EXPECT_EQ(store("activeMeetingFlowId"), "flow1");
  EXPECT_EQ(revision(), 1);
}

TEST_F(SlotActions, LockAnnouncesOnlyAChange) {
  // Both members are wrong here, and the message shows that the lock state is checked before the
  // slot id.
  EXPECT_EQ(error_of(lock_meeting_flow({{"flowId", "flow9"}, {"locked", "yes"}})), "流程锁定状态无效");
  EXPECT_EQ(error_of(lock_meeting_flow({{"flowId", "flow9"}, {"locked", true}})), "未知流程");
  // Unlocking an unlocked slot succeeds but is no change, so the revision stays at 0.
  EXPECT_FALSE(lock_meeting_flow({{"flowId", "flow2"}, {"locked", false}}));
  EXPECT_EQ(revision(), 0);
  EXPECT_FALSE(lock_meeting_flow({{"flowId", "flow2"}, {"locked", true}}));
  EXPECT_EQ(store("meetingFlowDeleteLocks"), Json({{"flow2", true}}));
  EXPECT_FALSE(lock_meeting_flow({{"flowId", "flow2"}, {"locked", false}}));
  // Unlocking removes the member and does not store false.
  EXPECT_EQ(store("meetingFlowDeleteLocks"), Json::object());
  EXPECT_EQ(revision(), 2);
}

TEST_F(SlotActions, DeleteRefusesInOrderAndHandsOnTheActiveSlot) {
  // flow1 is both locked and filled, flow2 is filled alone, so each refusal can be told apart.
  put("meetingFlowDeleteLocks", {{"flow1", true}});
  put("meetingFlows", {{"flow1", {1}}, {"flow2", {1}}, {"flow3", Json::array()}});
  EXPECT_EQ(error_of(delete_meeting_flow({{"flowId", "flow7"}})), "未知流程");
  FlowOutcome locked = delete_meeting_flow({{"flowId", "flow1"}});
  EXPECT_EQ(error_of(locked), "流程已锁定，请先解锁");  // the lock is reported before the entries
  EXPECT_EQ(locked->status, 423);
  FlowOutcome full = delete_meeting_flow({{"flowId", "flow2"}});
  EXPECT_EQ(error_of(full), "请先手动清空当前流程");
  EXPECT_EQ(full->status, 409);
  EXPECT_EQ(revision(), 0);

  // The active flow3 now sits between the two others, so the result shows which neighbour takes
  // over.
  put("meetingFlowOrder", {"flow1", "flow3", "flow2"});
  put("activeMeetingFlowId", "flow3");
  put("meetingFlowNames", {{"flow3", "Gone"}});
  put("meetingFlowMemos", {{"flow3", "m"}});
  {
    // record_meeting_flow_undo_locked and meeting_flow_can_undo_locked are called with STORE_LOCK
    // already held. The inner scopes release it before the delete action runs.
    std::lock_guard guard(STORE_LOCK);
    record_meeting_flow_undo_locked("flow3", Json::array());
  }
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["flowBackup"] = {{"backupDirectories", {{"flow3", "a"}, {"flow2", "b"}}}, {"importDirectories", {{"flow3", "c"}}}};
  }
  mark_running("x");
  // An empty body means the active slot, here flow3.
  EXPECT_FALSE(delete_meeting_flow({}));
  EXPECT_EQ(store("meetingFlowOrder"), Json({"flow1", "flow2"}));
  // The slot that moves into the freed position becomes active, so flow2 follows and not flow1.
  EXPECT_EQ(store("activeMeetingFlowId"), "flow2");
  EXPECT_FALSE(store("meetingFlows").contains("flow3"));
  // Data stored per slot has to go with it. Ids are reused, and a later flow3 would otherwise
  // start with the old name, memo, undo step or folders.
  EXPECT_EQ(store("meetingFlowNames"), Json::object());
  EXPECT_EQ(store("meetingFlowMemos"), Json::object());
  EXPECT_EQ(running(), "");
  EXPECT_EQ(revision(), 1);
  {
    std::lock_guard guard(STORE_LOCK);
    EXPECT_FALSE(meeting_flow_can_undo_locked("flow3"));
  }
  {
    std::lock_guard guard(CONFIG_LOCK);
    EXPECT_FALSE(CONFIG["flowBackup"]["backupDirectories"].contains("flow3"));
    EXPECT_FALSE(CONFIG["flowBackup"]["importDirectories"].contains("flow3"));
  }
  // Deleting the active last slot activates the new last one; the only slot stays.
  put("meetingFlows", {{"flow1", Json::array()}, {"flow2", Json::array()}});
  // flow2 had an entry and flow1 a lock. With both cleared, the last refusal can come from the
  // one-slot rule alone.
  put("meetingFlowDeleteLocks", Json::object());
  EXPECT_FALSE(delete_meeting_flow({{"flowId", "flow2"}}));
  EXPECT_EQ(store("activeMeetingFlowId"), "flow1");
  EXPECT_EQ(error_of(delete_meeting_flow({})), "至少要保留一个流程");
}

TEST_F(SlotActions, RenameKeepsNamesUniqueAndNeverAnotherLetter) {
  put("meetingFlowOrder", {"flow1", "flow2"});
  put("meetingFlowNames", {{"flow2", "Worship"}});
  // The backup time is set to see whether renaming discards it.
  put("meetingFlowBackupTimes", {{"flow1", 5}});
  struct Case {
    const char* name;
    Json body;
    const char* error;
    int status;
  };
  // Names are compared after trimming and without regard to case, and letters are reserved even
  // for a slot that does not exist, such as "C" for flow3. Length and unknown slots give 400, a
  // taken name 409.
  for (const Case& c : std::vector<Case>{
           {"41 characters", {{"flowId", "flow1"}, {"name", std::string(41, 'x')}}, "流程名称不能超过 40 个字符", 400},
           {"unknown slot", {{"flowId", "flow3"}, {"name", "x"}}, "未知流程", 400},
           {"letter of an existing slot", {{"flowId", "flow1"}, {"name", "b"}}, "流程名称不能重复", 409},
           {"letter of an absent slot", {{"flowId", "flow1"}, {"name", "C"}}, "流程名称不能重复", 409},
           {"another slot's name in other case", {{"flowId", "flow1"}, {"name", " WORSHIP "}}, "流程名称不能重复", 409},
       }) {
    SCOPED_TRACE(c.name);
    // The flag chooses the member: false sets "name", true sets "note".
    FlowOutcome outcome = set_meeting_flow_label(c.body, false);
    EXPECT_EQ(error_of(outcome), c.error);
    if (outcome) {
      EXPECT_EQ(outcome->status, c.status);
    }
  }
  EXPECT_EQ(revision(), 0);
  EXPECT_FALSE(set_meeting_flow_label({{"flowId", "flow1"}, {"name", std::string(40, 'x')}}, false));
  // "a" is the letter of flow1 itself and is therefore allowed; the blanks are trimmed before
  // storing.
  EXPECT_FALSE(set_meeting_flow_label({{"flowId", "flow1"}, {"name", " a "}}, false));
  EXPECT_EQ(store("meetingFlowNames")["flow1"], "a");
  EXPECT_EQ(store("meetingFlowBackupTimes"), Json::object());
  EXPECT_EQ(revision(), 2);
  put("meetingFlowBackupTimes", {{"flow1", 5}});
  // Setting the same name again is no change, so neither the revision nor the backup time is
  // touched.
  EXPECT_FALSE(set_meeting_flow_label({{"flowId", "flow1"}, {"name", "a"}}, false));
  EXPECT_EQ(revision(), 2);
  EXPECT_EQ(store("meetingFlowBackupTimes"), Json({{"flow1", 5}}));
  // An empty name is accepted and removes the stored one.
  EXPECT_FALSE(set_meeting_flow_label({{"flowId", "flow1"}, {"name", ""}}, false));
  EXPECT_FALSE(store("meetingFlowNames").contains("flow1"));
  put("meetingFlowDeleteLocks", {{"flow1", true}});
  EXPECT_EQ(set_meeting_flow_label({{"flowId", "flow1"}, {"name", "z"}}, false)->status, 423);
}

TEST_F(SlotActions, NotesObeyTheLockMemosDoNot) {
  // The action refuses a note of 121 characters, while norm_meeting_flow_notes shortens stored
  // ones to 120.
  EXPECT_EQ(error_of(set_meeting_flow_label({{"flowId", "flow1"}, {"note", std::string(121, 'n')}}, true)),
            "流程备注不能超过 120 个字符");
  EXPECT_FALSE(set_meeting_flow_label({{"flowId", "flow1"}, {"note", " same "}}, true));
  EXPECT_FALSE(set_meeting_flow_label({{"flowId", "flow2"}, {"note", "same"}}, true));  // notes may repeat
  EXPECT_EQ(store("meetingFlowNotes"), Json({{"flow1", "same"}, {"flow2", "same"}}));
  put("meetingFlowDeleteLocks", {{"flow1", true}});
  EXPECT_EQ(error_of(set_meeting_flow_label({{"flowId", "flow1"}, {"note", "x"}}, true)), "流程已锁定，请先解锁");
  // flow1 is still locked here, yet the memo is accepted. Too long a memo is cut to 4000
  // characters and not refused, unlike a note.
  EXPECT_FALSE(set_meeting_flow_memo({{"flowId", "flow1"}, {"memo", std::string(5000, 'm')}}));
  EXPECT_EQ(store("meetingFlowMemos")["flow1"], std::string(4000, 'm'));
  EXPECT_FALSE(set_meeting_flow_memo({{"flowId", "flow1"}, {"memo", "  keep my spaces \n"}}));
  EXPECT_EQ(store("meetingFlowMemos")["flow1"], "  keep my spaces \n");
  long long before = revision();
  // Writing the identical memo again succeeds without raising the revision.
  EXPECT_FALSE(set_meeting_flow_memo({{"flowId", "flow1"}, {"memo", "  keep my spaces \n"}}));
  EXPECT_EQ(revision(), before);
  // A memo of whitespace alone deletes the stored one.
  EXPECT_FALSE(set_meeting_flow_memo({{"flowId", "flow1"}, {"memo", " \n "}}));
  EXPECT_FALSE(store("meetingFlowMemos").contains("flow1"));
  EXPECT_EQ(error_of(set_meeting_flow_memo({{"flowId", "flow9"}, {"memo", "x"}})), "未知流程");
}
