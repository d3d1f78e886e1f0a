// The two weekly automations that Visibility runs on this computer, and what their agents are
// asked. The prompts are the agents' instructions, kept word for word as the skills expect them.
import type { Schedule } from '../../automations/model';

export const AUDIT_AUTOMATION_NAME = 'Visibility audit';
export const ANSWERS_AUTOMATION_NAME = 'Visibility AI answers';

/** Monday 09:00, and the AI-answers check half an hour later. */
export const AUDIT_SCHEDULE: Schedule = { kind: 'weekly', day: 1, hour: 9, minute: 0 };
export const ANSWERS_SCHEDULE: Schedule = { kind: 'weekly', day: 1, hour: 9, minute: 30 };

/** A missed weekly run still starts within half a day. */
export const SETUP_GRACE_MINUTES = 720;

export function auditPrompt(projectId: string): string {
  return [
    `Run the orvanta site audit of this project's website with the bundled skill site-audit (project ${projectId}).`,
    'Start with `orvanta visibility context --json`: it names the website to audit, the site folder, if there is one, and the fixes the person declined.',
    'Save the scores, the check results and the findings with `orvanta visibility save`.',
    'For what you can fix safely, write proposed changes into this session’s folder with `orvanta visibility propose`. Skip fixes the person declined. Never edit the site folder, and never deploy.',
    'Write every finding in plain words: what it is, why it matters, what would change.',
  ].join('\n');
}

export function answersPrompt(projectId: string): string {
  return [
    `Run the orvanta AI answers check of this project with the bundled skill ai-answers (project ${projectId}).`,
    'Ask the person’s saved buyer questions once with `orvanta visibility ask --out <folder>`: the app puts each question to the assistants the person ticked, through their own AI providers, keeps the result and records who named the product.',
    'For every question an assistant didn’t name the product in, write one next step grounded in what the answers cited.',
    'Save the check with `orvanta visibility save --kind ai_answers --answers <folder>/answers.json --next-steps <file>`: the app saves the answers it kept; only the next steps are yours.',
    'Don’t write pages, post or contact anyone. Never change the questions; the person edits them in Visibility.',
  ].join('\n');
}
