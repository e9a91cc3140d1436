/*
 * Holds two fixed pools of ordinary meeting sentences, one English and one Chinese, as constant
 * arrays and hands each out as a read-only span. The seed's transcript builder picks lines from
 * the pool that matches a meeting's language by index, drawn from a seeded sequence. Because the
 * arrays have static storage, the returned spans stay valid for the whole program. Adding,
 * removing or reordering a line changes every seeded transcript, and the seed test searches for
 * phrases that appear only in these lines.
 */
#include "seed/dialogue.hpp"

#include <array>

namespace skivra::server::seed {
namespace {

using namespace std::string_view_literals;

// The sv suffix makes std::array deduce std::string_view elements, which lets english_lines()
// return the array as a span of string_view. Plain literals would deduce const char* instead. The
// phrase "a long questionnaire", which the seed test searches for, appears only here.
constexpr std::array kEnglish = {
    "Okay, let's get started, I think everyone who needs to be here has joined."sv,
    "Quick recap from last week: the onboarding flow shipped on Tuesday."sv,
    "We saw a small dip in activation, but it recovered by Friday."sv,
    "Can you share your screen so we can look at the dashboard together?"sv,
    "Sure, give me one second, I'm pulling it up now."sv,
    "So this line here is weekly active teams, and it's up about eight percent."sv,
    "That's better than I expected, given the holiday in the middle of the month."sv,
    "The biggest open question is still pricing for the larger accounts."sv,
    "I talked to two customers about it, and both said seat-based pricing feels fair."sv,
    "Their concern is more about how we count guests and contractors."sv,
    "Let's capture that as an action item and come back to it on Thursday."sv,
    "From the engineering side, the migration to the new database is about seventy percent done."sv,
    "We hit one problem with long transcripts, but we have a fix in review."sv,
    "How confident are we that it lands before the release branch is cut?"sv,
    "Fairly confident. The risky part is already behind us."sv,
    "I'd still like a rollback plan written down, just in case."sv,
    "Agreed, I'll write it up and share it in the channel today."sv,
    "On the design side, we finished the new folder dialog and the icon picker."sv,
    "We tested it with five people, and four of them found the emoji tab without help."sv,
    "The fifth person expected to drag meetings into folders from the list."sv,
    "That's a good point, drag and drop might be worth a small experiment."sv,
    "Let's not add scope this sprint, but I'll put it on the backlog."sv,
    "Marketing wants a short demo video for the launch page."sv,
    "Can we record it with real data, or do we need a demo workspace?"sv,
    "A demo workspace is safer, we shouldn't show anything from customers."sv,
    "I can prepare one with a few realistic meetings by Wednesday."sv,
    "What's the timeline for the enterprise pilot with Northwind?"sv,
    "They want to start in two weeks with about forty users."sv,
    "Security review is the main blocker, they sent us a long questionnaire."sv,
    "I've answered most of it already, the rest needs input from the platform team."sv,
    "Let's set up thirty minutes tomorrow to finish it together."sv,
    "Does anyone have anything else before we wrap up?"sv,
    "Just one thing: please update your tickets before the end of the day."sv,
    "Great, thanks everyone, this was a productive session."sv,
    "I'll send the notes and the action items right after this call."sv,
    "Talk to you all on Thursday."sv,
};

// Each Chinese character here is three UTF-8 bytes. The transcript builder counts code points
// rather than bytes to time a line. The test's search for 发布会 depends on the lines in this pool
// that contain it.
constexpr std::array kChinese = {
    "好的，我们开始吧，人应该都到齐了。"sv,
    "先简单回顾一下上周的进展。"sv,
    "新版本的导入功能已经在周二上线了。"sv,
    "上线之后用户反馈整体比较积极。"sv,
    "不过有几个客户提到，长音频的转写速度有点慢。"sv,
    "这个问题我们已经定位到了，主要是分段处理的策略。"sv,
    "预计下周可以把优化版本发出来。"sv,
    "能不能先给重点客户发一个测试版本？"sv,
    "可以的，我今天下午就安排一下。"sv,
    "接下来看一下这个季度的路线图。"sv,
    "第一优先级还是团队空间和文件夹功能。"sv,
    "设计稿已经评审过了，开发大概需要三周。"sv,
    "第二个重点是会议纪要的质量，尤其是中英文混合的场景。"sv,
    "我们收集了大约两百条用户样本，正在做对比测试。"sv,
    "初步结果显示，摘要的准确率提升了不少。"sv,
    "市场那边希望下个月做一次线上发布会。"sv,
    "发布会需要一个演示用的工作空间，不能用真实客户数据。"sv,
    "这个我来准备，周三之前给大家看。"sv,
    "预算方面，服务器成本比上个月高了百分之十五。"sv,
    "主要是转写任务量增加了，属于正常增长。"sv,
    "我们可以考虑在夜间批量处理一部分任务。"sv,
    "这个想法不错，请运维同事评估一下可行性。"sv,
    "客户成功团队这周回访了十二家企业客户。"sv,
    "大部分客户最关心的是数据安全和权限管理。"sv,
    "好，那今天的行动项我整理一下，会后发到群里。"sv,
    "还有其他问题吗？没有的话我们今天就先到这里。"sv,
    "谢谢大家，下周同一时间再见。"sv,
};

}  // namespace

// The array converts to a span over its static storage, so nothing is copied. Both pools must stay
// non-empty, because transcript() reduces a random number modulo the span's size.
std::span<const std::string_view> english_lines() { return kEnglish; }
std::span<const std::string_view> chinese_lines() { return kChinese; }

}  // namespace skivra::server::seed
