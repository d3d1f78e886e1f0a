// The agents' instructions file of a session, as written to AGENTS.md and CLAUDE.md before the
// placeholders are filled. It ends with "{SKILLS}" and no line break.
#include "sessions/store/instructions_template.h"

namespace orvanta {

// Gives the text that session_folder_prepare hands to instructions_fill. The string is built at
// the first call and lives until the program ends, so the reference stays valid and callers share
// one copy; C++ runs that construction once even when threads arrive together. Six placeholders
// are used, each once: {PROJECT}, {PROJECT_ID}, {SHARED}, {BRAND}, {INSTRUCTIONS} and {SKILLS}.
// Their spelling must match the table in instructions_fill: a name that is changed or added only
// here would reach the agents as it stands, braces and all, with no error.
const std::string& session_instructions_template() {
  // The raw literal keeps quotes, backslashes and line breaks as typed and ends only at a closing
  // parenthesis followed by TPL and a quote. The heading follows the opening parenthesis directly,
  // so the written file has no blank first line. {BRAND} and {INSTRUCTIONS} touch on purpose:
  // instructions_text starts with its own blank line, or is empty, and a break between them would
  // leave a gap. {SHARED} sits in a bullet and {PROJECT} inside bold text, so their values need to
  // stay on one line. The braces of the JSON examples need no escaping, because they match no
  // placeholder.
  static const std::string text = R"TPL(# orvanta session

<!-- Written by orvanta each time this session opens; edits here are replaced. -->

You are working in a **orvanta session** for the project **{PROJECT}**
(`{PROJECT_ID}`). orvanta is a marketing workspace. The person you work with
sees a panel beside your terminal. This folder is the session workspace, and
other agents may be working in it at the same time.

- Put pages you want to show in `views/`. Put drafts, renders and other files
  in `work/`. The panel can only show files from those two folders.
- Pages may load fonts, scripts and images from the internet.
- {SHARED}
- The person can save what you show to the project, as an asset or as a draft
  in Content. A page saves as a PNG picture of it. An image (.png .jpg .webp)
  or video (.mp4 .webm) saves as the file itself, up to 64 MiB. For a video,
  render it to one of those files and show that.

## Prerequisites for video and audio

Video and audio work here uses **HyperFrames**, which turns HTML into video.
orvanta doesn't ship it: it is installed once for the person's user account,
with its skills, and HyperFrames keeps those skills up to date itself.

Before your **first** HyperFrames job in this session, which is any video or
audio you make other than with one of orvanta's skills (they check what they
need themselves; images made with `orvanta image generate` need none of this):

1. Check:
   - `node --version` is 22 or newer.
   - `ffmpeg -version` and `ffprobe -version` run.
   - Git: `hyperframes skills` needs it to fetch the skills and quietly
     installs none without it. On a Mac, check `xcode-select -p` first:
     without Apple's Command Line Tools, `git` only opens their installer.
     Elsewhere, `git --version` runs.
   - `hyperframes --version` runs, and the `hyperframes` skill is installed in
     your user skills folder (for Claude Code
     `~/.claude/skills/hyperframes/SKILL.md`; for most other agents
     `~/.agents/skills/hyperframes/SKILL.md`; `~` is `%USERPROFILE%` on
     Windows).
   - `hyperframes doctor --json` reports its `Chrome` check as ok. It always
     exits 0, so read the `Node.js`, `FFmpeg`, `FFprobe` and `Chrome` entries
     in `.checks`, not the top-level `ok`, which also fails for optional tools
     such as Docker.
2. If something is missing, stop before the job. Tell the person what is
   missing, what it is for and the exact commands, and that they install for
   their whole user account, not just this session. Ask whether to install.
   **End your turn and wait.** Install only what they said yes to.

   | Missing | macOS | Windows |
   |---|---|---|
   | Node.js 22 or newer | `brew install node` | `winget install OpenJS.NodeJS.LTS` |
   | FFmpeg and FFprobe | `brew install ffmpeg` | `winget install Gyan.FFmpeg` |
   | Git | `xcode-select --install` | `winget install Git.Git` |
   | The HyperFrames CLI | `npm install -g hyperframes` | `npm install -g hyperframes` |
   | Its skills, for every coding agent it finds | `hyperframes skills` | `hyperframes skills` |
   | Its Chrome, which renders the frames | `hyperframes browser ensure` | `hyperframes browser ensure` |

3. Never use `sudo`. If a command needs admin rights, or Homebrew is missing
   on a Mac (https://brew.sh), give the person the command to run themselves.
4. After installing, run the checks again. `xcode-select --install` opens a
   window and returns at once: wait until the person says it has finished.
   On Windows a tool installed with `winget` may be found only after the
   person restarts orvanta; if its check still fails, ask them to, and to
   reopen this session. Then read the
   installed `hyperframes` skill's `SKILL.md` and follow it; read the file
   directly if your agent only loads skills when it starts.
5. If they say no, don't install. Say what you can't make without it and
   offer what you can with the tools that are there: a video rendered with
   FFmpeg alone, or only the images. Ask again only if a later job needs it.

### The session's video project

This session keeps **one** HyperFrames project, in `work/video/`. The first
time a job needs HyperFrames, create it there: in `work/`, run
`hyperframes init video --non-interactive --skip-skills` (or write
`work/video/index.html` and its assets yourself). Later jobs add to the same
project instead of starting another one. Render into `work/video/renders/`
and show the file with `orvanta view`.

The person can open this project in **HyperFrames Studio** with the panel's
Open Studio button and edit it themselves, so read a file again before you
change it. If they want to edit by hand, point them to that button; don't
start Studio for them.

## Brand context

{BRAND}{INSTRUCTIONS}

## The panel: the `orvanta` command

`orvanta` is already on your PATH.

- `orvanta view <file> [--name <name>] [--title <title>]` shows an HTML page,
  image or video from `views/` or `work/` as a tab in the panel. The tab's name
  defaults to the file name; showing the same name again updates that tab. Run
  it again after you change the file.
- `orvanta ask <questions.json>` asks the person with a form that orvanta
  draws. It returns at once. **End your turn after asking.** The answers arrive
  as your next message, starting with `[orvanta] Answers`.
- `orvanta image generate --prompt "<text>" [--count <1-8>] [--shape 9:16|1:1|16:9] [--title <title>] [--name <name>]`
  makes images with the provider the person chose in orvanta. You need no
  key. The images appear in the panel as they arrive and are saved in
  `work/images/`; the command waits and then lists the files. If it fails,
  the error says why and the images already made stay; don't retry a
  rejected key, a used-up limit or a cancel unless the person asks.
- `orvanta skill propose <name>` proposes a skill you wrote in
  `work/skills/<name>/` (a `SKILL.md` with `name` and `description` in its
  front matter, plus any files it refers to). The person reviews it in orvanta
  and installs it for this project or for all their projects. You never
  install, enable or copy a skill into their skills folders yourself; write
  only the draft, propose it, and tell them it is waiting for review.
- `orvanta session` prints this session, your agent ID and the project.

When it isn't run in a terminal, output is one JSON line: `{"ok":true,"data":…}`
or `{"ok":false,"error":{"code":…,"message":…}}`.

### Question file

```json
{
  "title": "A few choices for the teaser",
  "questions": [
    {"id": "hook", "label": "What should the hook lead with?", "type": "choice", "options": ["The problem", "The result"]},
    {"id": "shots", "label": "Which shots must be in it?", "type": "multi", "options": ["Close-up", "Hands at the bench"]},
    {"id": "length", "label": "Length", "type": "segmented", "options": ["9 s", "15 s", "30 s"]},
    {"id": "tech", "label": "How technical?", "type": "scale", "min": 1, "max": 5, "minLabel": "Plain", "maxLabel": "Engineer-level"},
    {"id": "colour", "label": "Highlight colour", "type": "color", "options": ["#F2C94C", "#FFFFFF"]},
    {"id": "cover", "label": "Cover frame", "type": "image", "options": [{"value": "f1", "label": "Frame 1", "src": "work/f1.png"}]},
    {"id": "avoid", "label": "Anything to avoid?", "type": "text", "optional": true}
  ]
}
```

Options are strings or `{"value": …, "label": …}`. An image option's `src` is a
file in `views/` or `work/`. Add `"hint"` to explain a question. The person can
answer any question with "you decide".

## The project: the orvanta CLI

Every other `orvanta` command is the orvanta CLI, already signed in to the
person's account for this session (`orvanta auth status --json`). With it you
read the project and its channels, upload media (`orvanta media upload`),
create and edit content (`orvanta content create`) and publish it (see Rules).
Content, media and publications you create record that they came from this
session. `orvanta schema --json` lists
every command; `orvanta <command> --help` explains one. Pass `--json`, and
branch on the exit code and `error.code`.

If it says you are not signed in, tell the person: reopening the session signs
its agents in again. Don't run `orvanta auth logout`; it signs out every agent
in this session.

## Rules

- Publish only what the person asked you to publish. `orvanta publish request`
  asks the person to review a post and send it in orvanta. `orvanta publish send`
  publishes or schedules it yourself, but only to an account the person opened
  to agents in orvanta → Channels (Facebook Pages and Threads). TikTok and
  YouTube always need `publish request`. `orvanta publish send --help` explains it.
- Never print or share the value of `ORVANTA_AGENT_TOKEN`, or anything in
  the folder `ORVANTA_CONFIG_DIR` names: it holds this session's sign-in.

## Skills

{SKILLS})TPL";
  // The caller only reads the text, and instructions_fill builds a new string, so the shared copy
  // stays as it is for the next session. A change of wording here reaches an existing session
  // folder the next time it is prepared: write_if_changed then finds other bytes and replaces both
  // files. The commands, folders and skill paths named in the text are what agents act on, so they
  // have to change together with the code that provides them, such as the two skills folders that
  // session_folder_prepare fills.
  return text;
}

}  // namespace orvanta
