import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect, useState } from 'react';
import { describe, expect, it, vi } from 'vitest';

import { SchedulePicker } from './SchedulePicker';
import { WhenControl } from './WhenControl';
import type { ScheduleChoice, Scheduling, ScheduleWindow } from './scheduling';
import { useWhen, type RequestedTime, type When } from './useWhen';
import { DAY, MINUTE, thisComputerZone } from './wallTime';

interface PickerProps {
  initial: ScheduleChoice;
  here: string;
  now: number;
  window?: ScheduleWindow;
  onPick?: (choice: ScheduleChoice) => void;
}

function Picker({ initial, here, now, window, onPick }: PickerProps) {
  const [choice, setChoice] = useState(initial);
  return (
    <I18nProvider i18n={i18n}>
      <SchedulePicker
        choice={choice}
        here={here}
        now={now}
        window={window}
        onChange={(next) => {
          setChoice(next);
          onPick?.(next);
        }}
      />
    </I18nProvider>
  );
}

const autumn: ScheduleChoice = { date: '2026-10-25', time: '02:30', zone: 'Europe/Berlin', occurrence: 'first' };
const october = Date.parse('2026-10-01T00:00Z');

describe('the time picker', () => {
  it('offers this computer’s zone first, then UTC, and finds a zone by its name', async () => {
    const picked = vi.fn();
    render(<Picker initial={{ ...autumn, time: '12:00', zone: 'Asia/Ho_Chi_Minh' }} here="Asia/Ho_Chi_Minh" now={october} onPick={picked} />);
    const zone = screen.getByRole('combobox', { name: 'Time zone' });
    expect(zone).toHaveTextContent('Asia/Ho Chi Minh (this computer)');
    await userEvent.click(zone);
    const names = screen.getAllByRole('option').map((o) => o.textContent);
    expect(names.slice(0, 2)).toEqual(['Asia/Ho Chi Minh (this computer)', 'UTC']);
    expect(names).toContain('Europe/Berlin');
    expect(new Set(names).size).toBe(names.length);
    expect(names.filter((name) => name?.startsWith('Asia/Ho Chi Minh'))).toHaveLength(1);

    await act(async () => {
      fireEvent.change(screen.getByLabelText('Filter options'), { target: { value: 'new york' } });
    });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['America/New York']);
    await userEvent.click(screen.getByRole('option', { name: 'America/New York' }));
    expect(picked).toHaveBeenLastCalledWith({ date: '2026-10-25', time: '12:00', zone: 'America/New_York', occurrence: 'first' });
    expect(zone).toHaveTextContent('America/New York');
    // Another zone than this computer's: the time here is shown too (12:00 in New York is 23:00 in Ho Chi Minh City).
    expect(screen.getByText(/on this computer/)).toHaveTextContent('Goes out at Sun 25 Oct, 12:00 · Sun 25 Oct, 23:00 on this computer · in 25 days.');
  });

  it('asks which reading of a repeated time, and a new time starts again from the first', async () => {
    const picked = vi.fn();
    render(<Picker initial={autumn} here="Europe/Berlin" now={october} onPick={picked} />);
    const twice = screen.getByRole('radiogroup', { name: '02:30 happens twice that day' });
    const options = within(twice).getAllByRole('radio');
    expect(options.map((o) => o.textContent)).toEqual(['First time · 02:30 CEST', 'Second time · 02:30 CET']);
    await userEvent.click(options[1]!);
    expect(picked).toHaveBeenLastCalledWith({ ...autumn, occurrence: 'second' });
    expect(within(twice).getByRole('radio', { name: 'Second time · 02:30 CET' })).toHaveAttribute('aria-checked', 'true');
    // This computer's own zone: no second time to show.
    expect(screen.getByText(/Goes out at/)).toHaveTextContent(/^Goes out at Sun 25 Oct, 02:30 · in 24 days\. The server confirms the exact time when you save\.$/);

    fireEvent.change(screen.getByLabelText('Time'), { target: { value: '04:30' } });
    expect(picked).toHaveBeenLastCalledWith({ ...autumn, time: '04:30', occurrence: 'first' });
    expect(screen.queryByRole('radiogroup', { name: /happens twice/ })).toBeNull();
  });

  it('says a skipped time doesn’t exist, and a time out of the window why', () => {
    const spring = Date.parse('2026-03-01T00:00Z');
    const { unmount } = render(<Picker initial={{ ...autumn, date: '2026-03-29' }} here="UTC" now={spring} />);
    expect(screen.getByRole('alert')).toHaveTextContent('02:30 doesn’t exist on that day in Europe/Berlin because the clocks move forward. Choose another time.');
    expect(screen.queryByText(/Goes out at/)).toBeNull();
    unmount();

    const facebook = { min: 10 * MINUTE, max: 30 * DAY };
    render(<Picker initial={{ ...autumn, date: '2026-03-01', time: '01:09', zone: 'UTC' }} here="UTC" now={spring + 60 * MINUTE} window={facebook} />);
    expect(screen.getByRole('alert')).toHaveTextContent('Choose a time at least 10 minutes from now, or publish now.');
    // The dates offered run from the earliest to the latest day of the window.
    expect(screen.getByLabelText('Date')).toHaveAttribute('min', '2026-03-01');
    expect(screen.getByLabelText('Date')).toHaveAttribute('max', '2026-03-31');
  });
});

let lastWhen: When | undefined;
const keep = (when: When) => {
  lastWhen = when;
};

function Lane(props: { platform: string; scheduling: Scheduling | undefined; requested?: RequestedTime; nowLabel?: string; onChange?: () => void }) {
  const when = useWhen(props.platform, props.scheduling, props.requested);
  useEffect(() => keep(when));
  return (
    <I18nProvider i18n={i18n}>
      <WhenControl when={when} here="UTC" {...(props.nowLabel === undefined ? {} : { nowLabel: props.nowLabel })} {...(props.onChange === undefined ? {} : { onChange: props.onChange })} />
    </I18nProvider>
  );
}

describe('the When control', () => {
  it('waits with a spinner while the accounts are checked', () => {
    render(<Lane platform="youtube" scheduling={undefined} />);
    const when = screen.getByRole('radiogroup', { name: 'When' });
    expect(within(when).getByRole('radio', { name: /Schedule for a time/ })).toHaveAttribute('aria-disabled', 'true');
    expect(within(when).getByRole('status', { name: 'Loading' })).toBeInTheDocument();
    expect(within(when).getByRole('radio', { name: 'Publish now' })).toHaveAttribute('aria-checked', 'true');
  });

  it('shows why a channel can’t schedule and sends now', async () => {
    render(<Lane platform="tiktok" scheduling={{ available: false, reason: 'tiktok_scheduling_unavailable' }} />);
    const schedule = screen.getByRole('radio', { name: /Schedule for a time/ });
    expect(schedule).toHaveTextContent('Not available');
    expect(screen.getByText('TikTok posts can’t be scheduled through orvanta. Publish now.')).toBeInTheDocument();
    await userEvent.click(schedule);
    expect(schedule).toHaveAttribute('aria-checked', 'false');
    expect(lastWhen!.fields()).toEqual({ mode: 'now', timeZone: thisComputerZone() });
  });

  it('opens the picker within the window when the time is chosen, and tells every change', async () => {
    const changed = vi.fn();
    render(<Lane platform="youtube" scheduling={{ available: true, windowMs: { min: 15 * MINUTE, max: 60 * DAY } }} nowLabel="Upload now" onChange={changed} />);
    expect(screen.queryByLabelText('Date')).toBeNull();
    await userEvent.click(screen.getByRole('radio', { name: 'Schedule on YouTube' }));
    expect(changed).toHaveBeenCalledTimes(1);
    expect(screen.getByText(/YouTube holds the video private/)).toHaveTextContent('15 minutes to 60 days ahead.');
    expect(lastWhen!.scheduled).toBe(true);
    // The first time offered is a day ahead, inside the window.
    expect(lastWhen!.problem).toBe('');
    const { choice } = lastWhen!;
    // Another time than the one offered (a day from now could be 12:00 already: no change then).
    const other = choice.time === '12:00' ? '13:00' : '12:00';
    fireEvent.change(screen.getByLabelText('Time'), { target: { value: other } });
    expect(changed).toHaveBeenCalledTimes(2);
    expect(lastWhen!.fields()).toEqual({ mode: 'scheduled', wallTime: `${choice.date}T${other}`, timeZone: choice.zone });
    await userEvent.click(screen.getByRole('radio', { name: 'Upload now' }));
    expect(changed).toHaveBeenCalledTimes(3);
    expect(lastWhen!.fields()).toEqual({ mode: 'now', timeZone: thisComputerZone() });
  });

  it('starts at the time an agent’s request suggested', () => {
    const requested = { mode: 'scheduled', wallTime: '2030-10-27T02:30', timeZone: 'Europe/Berlin', occurrence: 'second' };
    render(<Lane platform="facebook" scheduling={{ available: true }} requested={requested} />);
    expect(screen.getByRole('radio', { name: 'Schedule on Facebook' })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByLabelText('Date')).toHaveValue('2030-10-27');
    expect(lastWhen!.at).toBe('Sun 27 Oct, 02:30');
    expect(lastWhen!.instant).toBe(Date.parse('2030-10-27T01:30Z'));
    expect(lastWhen!.fields()).toEqual({ mode: 'scheduled', wallTime: '2030-10-27T02:30', timeZone: 'Europe/Berlin', occurrence: 'second' });
  });
});
