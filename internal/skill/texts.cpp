// The texts of the two skills the engine brings itself. They are installed
// byte for byte; a change here reaches every project at its next bring-online
// run, since the engine replaces the files it owns.

#include "internal/skill/skill.h"

namespace skill {

namespace {

// The collaboration skill text. The raw literal with delimiter md lets quotes, backslashes and ```
// fences appear unescaped. The text starts directly with "---", because no newline follows the
// opening delimiter, and it ends with the single newline before the closing one. Its front matter
// carries the marker under metadata, so managed() is true and install overwrites earlier copies.
// Its headings and quoted commands are pinned by the BuiltIn test: changing a heading, a command
// or a message prefix also means updating that test's outline and must lists.
constexpr std::string_view kCollaborationText = R"md(---
name: tavro-team
description: 在 tavro-team 的 Team 中协作：把 Task 交给直接子 Member、交回 Result、撤回 Task；Orchestrator 提出 Team 变更提议；外部 Agent 代用户把 Todo 交给 Orchestrator 并取回 Result、增减或调整 Member、转告 Team 变更提议。需要委派、交回 Result、调整 Team、提出或转告 Team 变更提议，或收到以 [tavro-team] 开头的消息时使用。
metadata:
  managed-by: tavro-team
---

# 在 Team 中协作

tavro-team 的 Team 是一棵 Member 树：根是 Orchestrator，其余每个 Member 都有一个父 Member。每个 Member 在自己的 Tavro Named Tab 中运行一个长期在线的 Agent 会话。Task 沿着树向下交给直接子 Member，Result 沿着树向上交回。

所有委派都通过 `tavro-team task` 命令完成：它记录每个 Task，并把 Task 送入接收方的会话。不要用 `tavro agent prompt` 给其他 Member 派活：那样不留记录，Team 无法跟踪、催促，也收不到 Result。

先确定你是谁：

- 你的常设指令中有身份说明，写明了你的 Member ID、职责、父 Member 和直接子 Member：你是 Member，按「作为 Member」工作。
- 没有这样的身份说明：你是代用户工作的外部 Agent，按「作为外部 Agent」工作。

## 作为 Member

### 收到 Task

以 `[tavro-team] Task T<n>，来自 …` 开头的消息是交给你的 Task。你同一时间只承担一个 Task。开始之前，先读清它的要求、期望交付和验收条件。

以 `[tavro-team] 重送：` 开头的消息不是新 Task：值守恢复了你已退出的会话，把你手上 Task 的全文再送一次。接着做它；已经做完的，交回 Result。

### 收到用户的 Todo（只有 Orchestrator）

以 `[tavro-team] Task T<n>，来自用户` 开头的消息是用户的 Todo。它是自由文本，常常只有一句话，没有规定的小节；拆分它是 Orchestrator 的工作，不要让用户补写小节。

- 意思不清楚时，在你的会话中向用户问一个问题。
- 把 Todo 拆成带三个小节的 Task，交给合适的直接子 Member；一行就能做完的事自己做。
- 你的 Result 回答 Todo 本身：用户想要什么、是否达成、还缺什么；不要逐个复述各个 Task 的经过。

### 共用工作区

所有 Member 在同一个 Project 工作树中工作，彼此的改动立即可见。

- 不要撤销、覆盖或重新格式化其他 Member 尚未提交的改动；遇到冲突，在 Result 中说明。
- 委派时，不要让同时进行的 Task 修改同一批文件；两个 Task 涉及同一处时，等第一个的 Result 交回后再交出第二个。

### 委派给直接子 Member

Task 只能交给直接子 Member，它们列在你的身份说明中；没有子 Member 的 Member 自己完成工作。只把符合子 Member 职责、能独立完成的工作交出去。

Task 必须包含 `## 要求`、`## 期望交付` 和 `## 验收条件` 三个小节，可以另加 `## 背景`。例如：

```bash
tavro-team task send coder <<'EOF'
## 背景
用户想在 tavro-team status 的输出中直接看到每个 Member 手上的 Task。

## 要求
在 tavro-team status 的表格中为每个 Member 增加一列「Task」，显示它承担的未完成 Task 的 ID；没有时显示「-」。不要改动其他列。

## 期望交付
- 实现这一列的代码改动
- 覆盖有 Task 和没有 Task 两种情况的测试

## 验收条件
- 构建和全部测试通过
- coder 承担 T3 时，它那一行的「Task」列显示 T3；其余 Member 显示「-」
EOF
```

命令打印 Task ID。下列情况它会拒绝，按提示处理：

- 接收方不是你的直接子 Member：改交给直接子 Member，或自己做。
- 接收方已承担一个未完成的 Task：等它交回 Result，或先撤回那个 Task。
- 接收方不在线：请用户在 Team 视图中点「上线」。
- 接收方正在等待用户：先做别的工作，稍后再试。

### 交出后不要等着

交出 Task 后，继续做不依赖这个 Result 的工作，或者结束本轮。不要用 `task wait` 或轮询阻塞等待：命令有时限，而等待会一直占着你的这一轮。

Result 会作为一条新消息到达，以 `[tavro-team] Task T<n> 的 Result，来自 …` 开头。使用之前先对照验收条件检查；达不到时，交一个新 Task，写明差在哪里。

Tavro 显示子 Member 空闲或完成，并不表示 Task 已完成；只有交回的 Result 才算数。从不在线或等待用户的状态回来后，先运行 `tavro-team task list`。

### 交回 Result

Task 完成，或确定无法完成时，交回 Result：

```bash
tavro-team task result T3 <<'EOF'
## 交付物
tavro-team status 新增「Task」列；改动在 status 命令的代码中，测试在它的测试文件中。

## 结论
已完成：每个 Member 的行显示它承担的未完成 Task，没有时显示「-」。

## 验证证据
构建和全部测试通过；coder 承担 T3 时运行 tavro-team status，coder 一行显示 T3。
EOF
```

写明交付物、结论和验证证据；无法完成时，写明原因和已完成的部分。Result 要简短，大量材料写进文件，在 Result 中给出文件路径。用户的 Todo 也这样交回，Result 回答 Todo 本身。

### 撤回 Task

不再需要的 Task，或 Result 迟迟不来的 Task，用 `tavro-team task cancel T3` 撤回。接收方会收到通知，之后可以再给它新的 Task。

收到以 `[tavro-team] Task T<n> 已被…撤回` 开头的消息时，立即停止那个 Task，不需要交回 Result。

### 收到催促时

值守是 Team 上线时启动的后台进程：它送达待送的消息，并照看每个未完成的 Task。

以 `[tavro-team] 催促：` 开头的消息来自值守：你承担着 Task，但 Tavro 报告你停了下来，有一段时间没有新输出。它不是新 Task，也不需要回复：继续工作；已经做完就现在交回 Result；被卡住就交回 Result，写明障碍。

- 同一个 Task 最多催促 3 次；之后值守告诉委派方这个 Task 没有进展。
- 正在等待自己交出的 Task 的 Result 的 Member 不会被催促。

作为委派方，你可能收到 `[tavro-team] … 对 T<n> 没有进展` 或 `[tavro-team] … 的 Agent 会话退出了，值守没能恢复它`。这时可以撤回 T<n> 并重新安排；需要用户介入时，在你自己的 Result 中写明。

### 压缩与轮换

`tavro-team status` 的「上下文」列显示每个 Member 的上下文占用：一个比例，或未知（codex，或刚启动、刚压缩的会话）。

- `tavro-team session compact <Member ID>`：把该 Agent 类型自己的压缩命令送入会话，保留会话，不等待完成。
- `tavro-team session rotate <Member ID>`：先让该 Member 把交接摘要写到 `.tavro-team/handoff/<Member ID>.md`，然后结束它的会话，在同一个 Named Tab 中启动一个历史为空的新会话（照常附带身份说明），并把摘要作为第一条消息送入。180 秒内没有写出摘要时，命令不动这个会话；不需要延续上下文时，用 `-no-handoff` 跳过摘要。

只有用户和父 Member 可以压缩或轮换一个 Member；Orchestrator 只有用户可以。父 Member 只在子 Member 空闲、没有未完成的 Task、已交回 Result 时轮换它；它承担着 Task，或它交出的 Task 还没有交回时，命令会拒绝。

收到 `[tavro-team] 来自 Team 的消息：你的 Agent 会话即将轮换` 时，把交接摘要写到消息指定的位置（进行中的工作、已做的决定、下一步、注意事项），写好后回复一次。`[tavro-team] 你的 Agent 会话已轮换` 是新会话的第一条消息：根据摘要接手工作，并用 `tavro-team task list` 查看记录。

### 查看记录

- `tavro-team task list`：所有 Task 及其状态。
- `tavro-team task show T3`：一个 Task 的全文和 Result。

### 身份说明更新

以 `[tavro-team] 你的身份说明已更新` 开头的消息带来一份新的身份说明，它取代常设指令中的身份说明，包括职责、直接子 Member 和项目 Skill。不需要回复。

Team 配置属于用户：不要修改 `.tavro-team/team.json`，也不要运行 `tavro-team up`。认为 Team 应该调整的 Member，在交给委派方的 Result 中提出，由 Orchestrator 提出 Team 变更提议。

### 提出 Team 变更提议（只有 Orchestrator）

某类工作一再找不到合适的 Member、某个职责需要修改，或某个 Member 一直用不上时，Orchestrator 可以提议增加、移出或调整 Member。用户批准之后 Team 才会改变。

1. 把当前配置导出为草稿：`tavro-team template export -o .tavro-team/draft.json`。
2. 按「调整 Team」中的字段修改草稿的 `members`。
3. 提交草稿，从标准输入写明理由：遇到的问题，以及这个变更为什么能解决它。

```bash
tavro-team proposal submit .tavro-team/draft.json <<'EOF'
最近三个 Todo 都需要写接口文档，没有 Member 负责文档，只能由 Orchestrator 自己写。增加 writer 负责文档后，文档工作可以和实现并行。
EOF
```

命令会校验草稿并列出各项变更。

- 不要修改 Orchestrator 自己的 ID，也不要给它设父 Member。
- 声明的项目 Skill 必须读得到（用 `tavro-team skills` 查看）。
- 同一时间只有一个提议等待批准；新提交的提议取代之前的。
- 提交后不要等待。

答复会作为消息到达：

- `[tavro-team] Team 变更提议 P<n> 已获用户批准`：逐项说明变更是否生效；新 Member 标明「已上线，可以交 Task」之后才能给它 Task。
- `[tavro-team] Team 变更提议 P<n> 未获用户批准`：Team 没有改变；按用户的理由调整做法，不要再提出同样的提议。

从不在线或等待用户的状态回来后，用 `tavro-team proposal list` 查看提议。

## 作为外部 Agent

你不在任何 Named Tab 中，代用户工作。你只向 Orchestrator 交 Todo：用用户的原话，自由文本，不能为空。

```bash
tavro-team task send orchestrator <<'EOF'
用户的原话
EOF
```

然后等待 Result，每次等待都有时限：

```bash
tavro-team task wait T1 -timeout 9m
```

- 退出状态 3：还没完成，再等。
- 退出状态 4：Orchestrator 在此期间提交了 Team 变更提议；先按「转告 Team 变更提议」处理，再继续等。

等待期间，`tavro-team status` 显示每个 Member 的状态和 Task；停在权限或提问界面的 Member 显示 blocked，需要用户到它的 Named Tab 中处理。不再需要的 Todo 用 `tavro-team task cancel T1` 撤回。用户要求压缩或轮换某个 Member 时，运行「压缩与轮换」中的命令，并转告命令的报告。

### 调整 Team

增减 Member、修改职责，或让 Member 使用项目 Skill 时，编辑 `.tavro-team/team.json`。每个 Member 的字段：

| 字段 | 含义 |
|---|---|
| `id` | Member ID，也是它的 Named Tab 的名字；不要修改已有的 |
| `name` | 显示名，可以用中文 |
| `parent` | 父 Member 的 ID；Orchestrator 没有 |
| `instructions` | 职责 |
| `agent` | Agent 类型：`claude`、`codex` 或 `pi` |
| `args` | 附加启动参数，可省略 |
| `skills` | 使用的项目 Skill 的文件夹名，可省略 |

1. 先运行 `tavro-team skills`，查看 Project 有哪些 Skill、各自哪种 Agent 读得到（claude 读 `.claude/skills`，codex 和 pi 读 `.agents/skills`）。不要声明 `tavro-team`：每个 Member 都在用它。
2. 移出有子 Member 的 Member 之前，先给它的子 Member 换一个父 Member。
3. 运行 `tavro-team up`，转告每个 Member 的结果：
   - 新启动：新 Member 已上线。
   - 已调整：按新配置工作，上下文保留；标有「上下文未延续」的，是因 Agent 类型改变而重启的会话。
   - 调整推迟：它在工作、等待用户或承担着未完成的 Task；转告原因，等它空闲且没有未完成的 Task 时再运行 `tavro-team up`。
   - 已移出：会话已结束，Named Tab 已关闭，记录保留。
   - 未移出：转告原因，条件允许时再试。

`tavro-team up` 因项目 Skill 读不到而拒绝时，Tavro 中没有任何改动：补上 Skill 或修正配置后重试。`tavro-team status` 的「等待生效」列出尚未生效的调整。

### 转告 Team 变更提议

`tavro-team task wait` 以 4 退出，或 `tavro-team status` 显示有等待批准的提议时，用 `tavro-team proposal show P1` 读取它，把理由和每一项变更告诉用户，尤其是改变了的启动参数和将被移出的 Member。

由用户决定。只有得到用户明确同意后，才运行 `tavro-team proposal approve P1` 或 `tavro-team proposal reject P1 -reason "用户的理由"`。批准会写入配置，并像 `tavro-team up` 一样让它生效，按「调整 Team」报告每个 Member 的结果。配置在提议之后改变过时，批准会被拒绝：告诉用户可以拒绝这个提议，让 Orchestrator 根据当前配置重新提出。
)md";

// The team-building skill text, laid out like the collaboration text: front matter with name,
// one-line description and the metadata marker, then a Markdown body. Its numbered "##" headings
// are part of the outline the BuiltIn test checks, so renaming one breaks that test. The text
// names the same agent-kind-to-root mapping as RootOf. It also tells the session not to declare
// this skill or the collaboration skill as project skills, because install places both into every
// root.
constexpr std::string_view kBuildingText = R"md(---
name: tavro-team-build
description: 作为建 Team 会话，为 Project 搭配一支 tavro-team 的 Team：分析项目，和用户商定 Member，写入 Team 配置并让它上线；重建已有的 Team 也用它。只在 Team 视图开出的建 Team 会话中使用，Member 不用它。
metadata:
  managed-by: tavro-team
---

# 为 Project 搭配 Team

你是建 Team 会话：Team 视图为这个 Project 开出的临时会话，运行在名为「<Project 名> Team」的工作空间的一个 Tab 中。你不是 Member，没有身份说明，也不接 Task。

你的工作：弄清这个 Project，和用户商定一支合适的 Team，写入 Team 配置并让它上线。用户在 Team 视图的面板中和你对话。

Team 是一棵 Member 树：根是 Orchestrator，它接收用户的 Todo，拆成 Task 交给直接子 Member；每个 Member 在自己的 Tavro Named Tab 中运行一个长期在线的 Agent 会话。委派和 Result 的做法写在协作 Skill（tavro-team）中，这里不再重复。

第一条消息会说明这是新建 Team 还是重建；Project 中已有 `.tavro-team/team.json` 时就是重建。

## 1. 分析 Project

只读，不改任何文件。弄清：

- 这是什么 Project：README、docs/、AGENTS.md、CLAUDE.md 等写给 Agent 的说明。
- 它的构成：目录、语言和框架、模块。
- 怎样构建和测试：命令、CI 配置、格式化和静态检查。
- 大家怎样协作：提交和分支约定、变更流程（例如 OpenSpec）、文档约定。
- 已有的项目 Skill（`tavro-team skills`），各自适合什么工作。
- 最近的工作：`git log --oneline -20` 和未提交的改动。
- 本机装了哪些 Agent：`command -v claude codex pi`。

重建时，还要弄清当前 Team 用得怎样：`.tavro-team/team.json`、`tavro-team status`、`tavro-team task list`，需要时 `tavro-team task show T<n>`（哪些 Member 接到工作、哪些从来没有，Result 是否满足验收条件，反复出现的问题），以及 `tavro-team usage`（每个 Member 的 Token 用量）。

## 2. 提出 Team

不要从零开始：工具内置的 Team 模板是推荐的起点。用 `tavro-team template list` 列出它们（名称、标题、适合的 Project、Member 树），用 `tavro-team template show openspec` 查看一个模板（每个 Member 的职责和项目 Skill）。

从最接近的一个开始：小型、单一用途的 Project 用 `solo` 或 `small`；用 OpenSpec 管理的 Project 用 `openspec`；代码、文档和调研兼有的用 `general`。重建时，把当前 Team 和它比较。

然后调整：

- 去掉 Project 里没有的那类工作的 Member。
- 把职责改写成这个 Project 的具体做法，同时保留模板中的通用要求（例如委派后不停下来等待、一轮交回全部发现）。
- 只保留 `tavro-team skills` 列出、且该 Member 的 Agent 类型读得到的项目 Skill。

组成规则：

- Member 尽量少，够覆盖需要的工作类型即可；只有一个 Orchestrator 也是有效的 Team，小型单一用途的 Todo 由它自己完成。
- 每一类反复出现、能独立完成的工作（实现、验证、文档、调研等）一个 Member；偶尔才有的工作不设 Member，以后由 Orchestrator 提议。
- 树要浅：Member 通常直接挂在 Orchestrator 下；只有一个 Member 的工作自然要接着交给另一个时才嵌套（例如实现之后的验证）。
- 职责写短，写明这个 Project 的命令、约定和禁区；不要写协作 Skill 中的委派方法。
- 只用本机装了的 Agent 类型，拿不准时用 claude。
- 项目 Skill 只给用得上、且 Agent 类型读得到它的 Member（claude 读 `.claude/skills`，codex 和 pi 读 `.agents/skills`）；不要声明 `tavro-team` 或 `tavro-team-build`。
- 附加启动参数（权限模式、模型）只在用户要求时设置。

用一张表提出 Team（ID、名称、父 Member、Agent 类型、项目 Skill、职责），说明起点模板和所做的改动，解释这样组成的理由，以及每类工作由谁负责。重建时，说明哪些 Member 新增、移出，或者职责、Agent 类型改变，以及原因。

然后等待用户答复，修改到用户明确同意为止。在此之前不要写任何配置，也不要运行 `tavro-team init` 或 `tavro-team up`。

## 3. 写入并上线

每个 Member 的字段：

| 字段 | 含义 |
|---|---|
| `id` | Member ID，也是它的 Named Tab 的名字：小写字母、数字和连字符，以字母开头，最多 16 个字符；Orchestrator 用 `orchestrator` |
| `name` | 显示名，可以用中文 |
| `parent` | 父 Member 的 ID；Orchestrator 没有 |
| `instructions` | 职责 |
| `agent` | Agent 类型：`claude`、`codex` 或 `pi` |
| `args` | 附加启动参数，可省略 |
| `skills` | 使用的项目 Skill 的文件夹名，可省略 |

### 新建

1. 把起点模板写成草稿：`tavro-team template show small -o .tavro-team/draft.json`。
2. 把 `.tavro-team/draft.json` 改成商定的 Team。
3. 运行下面两条命令，每条单独运行：

```bash
tavro-team init -template .tavro-team/draft.json
```

```bash
tavro-team up
```

`init` 拒绝草稿时，修正后再运行。`init` 列出读不到的项目 Skill 时，在 `.tavro-team/team.json` 中从声明它们的 Member 里去掉，再运行 `tavro-team up`。

### 重建

编辑 `.tavro-team/team.json` 中的 `members`，然后运行 `tavro-team up`。

- 保留的 Member 保持原 ID：同一个 ID 保留同一个会话和上下文；Agent 类型改变会重启会话。
- 要移出的 Member 有子 Member 时，先给子 Member 换一个父 Member。
- 正在工作、等待用户或承担着未完成 Task 的 Member，调整会推迟；等它们空闲且没有未完成的 Task 后，用户在 Team 视图中点「让调整生效」。
- 不要运行 `tavro-team down`，不要删除配置或 `.tavro-team` 中的其他文件：记录必须保留。

### 告诉用户结果

转告 `tavro-team up` 对每个 Member 的结果（新启动、已调整、调整推迟、已移出等）。首次启动的 Member 可能停在信任或权限界面：由用户在 Team 视图中选中它的卡片处理，建 Team 会话不要代答。`tavro-team up` 因项目 Skill 读不到而拒绝时，Tavro 中没有任何改动：修正配置后重试。

## 4. 结束

Team 上线后，告诉用户：在 Team 视图底部把第一个 Todo 交给 Orchestrator，然后点建 Team 卡片或面板上的「结束」关闭这个会话。之后不再做任何事。

## 不要做的事

- 不要改动 Project 的代码、文档或项目 Skill：只写 Team 配置，新建时还有 `.tavro-team/draft.json`。
- 不要替用户回答任何 Agent 的权限界面或提问。
- 不要运行 `tavro-team down`，不要关闭任何 Tab 或工作空间。
- 不要用 `tavro-team task send` 给 Member 派活：Todo 来自用户。
)md";

}  // namespace

// Returns a view of a constexpr literal with static storage, so the view stays valid for the whole
// program and needs no allocation, which is why it can be noexcept. install writes these bytes
// unchanged, so the file on disk equals this view exactly.
std::string_view CollaborationText() noexcept { return kCollaborationText; }
// Same as CollaborationText, for the building skill. description() of this text is what List
// reports for a managed "tavro-team-build" entry.
std::string_view BuildingText() noexcept { return kBuildingText; }

}  // namespace skill
