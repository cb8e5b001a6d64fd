/*
 * Fills the gaps in a set of chat texts: an entry the caller gave is kept, and an empty one with a
 * built-in Simplified Chinese text gets that text. The work is done on a copy, so the set it is
 * called on stays unchanged. Entries without a built-in text pass through as they are.
 */
#include "app/features/local_agents/logic/machine_channel/pipe_operator_copy.h"

namespace ostrel {

PipeOperatorCopy PipeOperatorCopy::withDefaults() const {
    PipeOperatorCopy copy = *this;
    // An empty std::function tests false, so a given entry stays even when the text it returns is
    // "".
    if (!copy.replyHint) copy.replyHint = []() -> QString { return QStringLiteral("回复序号即可。"); };
    if (!copy.deliveryStalled) {
        copy.deliveryStalled = []() -> QString {
            return QStringLiteral(
                "话放进它的信箱了，但它一直没来取 —— session 活着，只是这会儿闲着，推不动。等它下次动起来才会看到；急的"
                "话回终端跟它说。");
        };
    }
    // The label is joined with + rather than QString::arg, so a label holding "%1" appears as
    // written.
    if (!copy.bannerConnected)
        copy.bannerConnected = [](const QString& label) -> QString { return QStringLiteral("—— 已接入：") + label + QStringLiteral(" ——"); };
    if (!copy.idleGuide) {
        copy.idleGuide = [](const QString& name) -> QString {
            return QStringLiteral("这条线现在空着。要接一条 session 就回上面的卡；想聊天去找「") + name +
                   QStringLiteral("」。");
        };
    }
    if (!copy.sessionGone) {
        copy.sessionGone = [](const QString& name) -> QString {
            return QStringLiteral("这条线接的 session 已经不在了。回一张新卡重新接线，或去「") + name +
                   QStringLiteral("」转办。");
        };
    }
    if (!copy.projectPicked) {
        copy.projectPicked = [](const QString& project) -> QString {
            return QStringLiteral("好 —— 直接说要做什么，我在「") + project + QStringLiteral("」给你开。");
        };
    }
    if (!copy.spawnStarted) {
        copy.spawnStarted = [](const QString& project) -> QString {
            return QStringLiteral("已在「") + project +
                   QStringLiteral("」开工。第一轮跑完这条线就接上；它收尾时会汇报。");
        };
    }
    if (!copy.spawnFailed) {
        copy.spawnFailed = [](const QString& project) -> QString {
            return QStringLiteral("在「") + project + QStringLiteral("」没开起来。再试一次，或去主 Agent 那边看看。");
        };
    }
    return copy;
}

}  // namespace ostrel
