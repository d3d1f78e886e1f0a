import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Plus } from 'lucide-react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';

import { I18nProvider } from '@lingui/react';
import { i18n } from '@lingui/core';

import { Input } from './form/Input';
import { RadioGroup } from './form/RadioGroup';
import { Select, type SelectOption } from './form/Select';
import { normalizeWebsite } from './form/website';
import { hueOf, initialsOf } from './ui/Avatar';
import { Button } from './ui/Button';
import { logoKeyOf } from './ui/logos';
import { MenuButton } from './ui/MenuButton';
import { Notice } from './ui/Notice';
import { PlatformTile } from './ui/BrandLogo';
import { StepFlow } from './ui/StepFlow';

function withI18n(node: React.ReactNode) {
  return render(<I18nProvider i18n={i18n}>{node}</I18nProvider>);
}

describe('display components', () => {
  it('an icon-only button is square; round stays round', () => {
    render(
      <>
        <Button aria-label="add" icon={<Plus />} />
        <Button aria-label="add round" shape="round" icon={<Plus />} />
        <Button icon={<Plus />}>Add</Button>
      </>,
    );
    expect(screen.getByLabelText('add').className).toMatch(/w-\[34px\]/);
    expect(screen.getByLabelText('add round').className).toMatch(/rounded-full/);
    expect(screen.getByLabelText('add round').className).not.toMatch(/w-\[34px\]/);
    expect(screen.getByText('Add').className).not.toMatch(/w-\[34px\]/);
  });

  it('a loading button shows a spinner and is disabled', () => {
    withI18n(<Button loading>Save</Button>);
    expect(screen.getByRole('button', { name: /Save/ })).toBeDisabled();
    expect(screen.getByRole('status', { name: 'Loading' })).toBeInTheDocument();
  });

  it.each([
    ['  ', '?'],
    ['brand new project', 'BN'],
    ['élan', 'É'],
    ['', '?'],
  ])('initialsOf(%j) is %s', (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });

  it('hueOf is stable and starts at 7', () => {
    expect(hueOf('')).toBe(7);
    expect(hueOf('a')).toBe((7 * 31 + 97) % 360);
    expect(hueOf('project-1')).toBe(hueOf('project-1'));
  });

  it('a bad notice without a role is an alert; others are status', () => {
    render(
      <>
        <Notice tone="bad">Broken</Notice>
        <Notice tone="ok">Fine</Notice>
        <Notice tone="bad" role="note">Told</Notice>
      </>,
    );
    expect(screen.getByRole('alert')).toHaveTextContent('Broken');
    expect(screen.getByRole('status')).toHaveTextContent('Fine');
    expect(screen.getByRole('note')).toHaveTextContent('Told');
  });

  it('platform tiles: GH is the copilot logo, linkedin a short code', () => {
    expect(logoKeyOf('GH')).toBe('copilot');
    expect(logoKeyOf('tiktok')).toBe('tiktok');
    expect(logoKeyOf('linkedin')).toBeUndefined();
    const { container } = render(
      <>
        <PlatformTile platform="GH" />
        <PlatformTile platform="youtube" size="lg" />
        <PlatformTile platform="linkedin" />
      </>,
    );
    const tiles = container.querySelectorAll('[data-slot="platform-tile"]');
    expect(tiles[0]!.innerHTML).toContain('CP');
    expect(screen.getByRole('img', { name: 'YouTube' })).toHaveStyle({ width: '36px', borderRadius: '10px' });
    expect(tiles[2]).toHaveTextContent('LI');
  });

  it('in a step flow whose first step is done and second disabled, the third is primary', () => {
    render(
      <StepFlow
        steps={[
          { title: 'One', description: '', status: 'Done', cta: 'A', done: true },
          { title: 'Two', description: '', status: 'Next', cta: 'B', disabled: true },
          { title: 'Three', description: '', status: 'Then', cta: 'C' },
        ]}
      />,
    );
    expect(screen.getByRole('button', { name: 'C' }).className).toMatch(/bg-accent/);
    expect(screen.getByRole('button', { name: 'A' }).className).not.toMatch(/bg-accent /);
    expect(screen.getByRole('button', { name: 'B' })).toBeDisabled();
    expect(screen.getByText('01')).toBeInTheDocument();
  });

  it('a menu near the bottom of the window opens upward; arrows move, Escape closes', async () => {
    const chosen = vi.fn();
    render(
      <MenuButton
        label="More"
        items={[
          { key: 'a', label: 'Archive', onSelect: chosen },
          { key: 'b', label: 'Off', disabled: true, onSelect: chosen },
          { key: 'c', label: 'Delete', danger: true, onSelect: chosen },
        ]}
      />,
    );
    const trigger = screen.getByRole('button', { name: 'More' });
    trigger.getBoundingClientRect = () => ({ top: 700, bottom: 730, left: 10, right: 90, width: 80, height: 30, x: 10, y: 700, toJSON: () => ({}) });
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(768);
    await userEvent.click(trigger);
    const menu = screen.getByRole('menu');
    expect(menu.style.bottom).toBe(`${768 - 700 + 4}px`);
    expect(menu.style.top).toBe('');
    expect(screen.getByRole('menuitem', { name: 'Archive' })).toHaveFocus();
    await userEvent.keyboard('{ArrowDown}');
    expect(screen.getByRole('menuitem', { name: 'Delete' })).toHaveFocus();
    await userEvent.keyboard('{ArrowDown}');
    expect(screen.getByRole('menuitem', { name: 'Archive' })).toHaveFocus();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(trigger).toHaveFocus();
  });

  it('the menu opens outside a box that clips and transforms it; its items work, and a press elsewhere closes it', async () => {
    const chosen = vi.fn();
    const row = vi.fn();
    render(
      <div data-testid="box" style={{ overflow: 'hidden', transform: 'scale(1)', height: 20 }} onClick={row}>
        <MenuButton label="More" items={[{ key: 'a', label: 'Test again', onSelect: chosen }]} />
      </div>,
    );
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'More' }));
    const menu = screen.getByRole('menu');
    expect(screen.getByTestId('box').contains(menu)).toBe(false);
    expect(menu.parentElement).toBe(document.body);
    await user.click(screen.getByRole('menuitem', { name: 'Test again' }));
    expect(chosen).toHaveBeenCalledTimes(1);
    expect(row).not.toHaveBeenCalled();
    expect(screen.queryByRole('menu')).toBeNull();

    await user.click(screen.getByRole('button', { name: 'More' }));
    expect(screen.getByRole('menu')).toBeInTheDocument();
    await user.click(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(chosen).toHaveBeenCalledTimes(1);
  });
});

describe('form controls', () => {
  it('an input with an error and a description shows only the error and is described by it', () => {
    render(<Input id="name" label="Name" error="Required." description="Your name." aria-describedby="extra" />);
    const input = screen.getByLabelText('Name');
    expect(input).toHaveAttribute('aria-describedby', 'extra name-error');
    expect(input).toHaveAttribute('aria-invalid', 'true');
    expect(screen.getByRole('alert')).toHaveAttribute('id', 'name-error');
    expect(screen.queryByText('Your name.')).toBeNull();
  });

  it('an input with only a description is described by the help text', () => {
    render(<Input id="n" label="N" description="Help." />);
    expect(screen.getByLabelText('N')).toHaveAttribute('aria-describedby', 'n-helper');
  });

  const FRUIT: SelectOption[] = [
    { value: 'apple', label: 'Apple' },
    { value: 'banana', label: 'Banana' },
    { value: 'blueberry', label: 'Blueberry' },
  ];

  function Controlled({ onChange }: { onChange?: (v: string | undefined) => void }) {
    const [value, setValue] = useState<string | undefined>(undefined);
    return (
      <Select
        aria-label="Fruit"
        options={FRUIT}
        value={value}
        placeholder="Pick one"
        onChange={(v) => {
          setValue(v);
          onChange?.(v);
        }}
      />
    );
  }

  it('shows the raw value when no option matches, the placeholder when empty', () => {
    withI18n(
      <>
        <Select aria-label="a" options={FRUIT} value="cherry" />
        <Select aria-label="b" options={FRUIT} value="" placeholder="Pick" />
      </>,
    );
    expect(screen.getByRole('combobox', { name: 'a' })).toHaveTextContent('cherry');
    expect(screen.getByRole('combobox', { name: 'b' })).toHaveTextContent('Pick');
  });

  it('typing "b" twice on the open list makes Banana, then Blueberry active', async () => {
    withI18n(<Controlled />);
    const trigger = screen.getByRole('combobox', { name: 'Fruit' });
    await userEvent.click(trigger);
    expect(trigger).toHaveAttribute('aria-expanded', 'true');
    await userEvent.keyboard('b');
    expect(trigger.getAttribute('aria-activedescendant')).toBe(screen.getByRole('option', { name: 'Banana' }).id);
    await userEvent.keyboard('b');
    expect(trigger.getAttribute('aria-activedescendant')).toBe(screen.getByRole('option', { name: 'Blueberry' }).id);
    await userEvent.keyboard('{Enter}');
    expect(trigger).toHaveTextContent('Blueberry');
    expect(trigger).toHaveFocus();
  });

  it('a single "b" on the closed select chooses Banana at once', async () => {
    const changed = vi.fn();
    withI18n(<Controlled onChange={changed} />);
    screen.getByRole('combobox', { name: 'Fruit' }).focus();
    await userEvent.keyboard('b');
    expect(changed).toHaveBeenCalledWith('banana');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('clears a selection, filters with search and says when nothing matches', async () => {
    const changed = vi.fn();
    withI18n(<Select aria-label="F" options={FRUIT} defaultValue="apple" allowClear showSearch onChange={changed} />);
    await userEvent.click(screen.getByRole('combobox', { name: 'F' }));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Clear selection', 'Apple', 'Banana', 'Blueberry']);
    await act(async () => {
      fireEvent.change(screen.getByLabelText('Filter options'), { target: { value: 'berry' } });
    });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Blueberry']);
    await act(async () => {
      fireEvent.change(screen.getByLabelText('Filter options'), { target: { value: 'kiwi' } });
    });
    expect(screen.getByText('No matches')).toBeInTheDocument();
    await act(async () => {
      fireEvent.change(screen.getByLabelText('Filter options'), { target: { value: '' } });
    });
    await userEvent.click(screen.getByRole('option', { name: 'Clear selection' }));
    expect(changed).toHaveBeenCalledWith(undefined);
  });

  it('near the bottom of the window a long list opens upward within the room above', async () => {
    const many = Array.from({ length: 40 }, (_, i) => ({ value: `v${i}`, label: `Option ${i}` }));
    withI18n(<Select aria-label="Long" options={many} />);
    const trigger = screen.getByRole('combobox', { name: 'Long' });
    trigger.getBoundingClientRect = () => ({ top: 500, bottom: 530, left: 20, right: 220, width: 200, height: 30, x: 20, y: 500, toJSON: () => ({}) });
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue(1200);
    await userEvent.click(trigger);
    const popup = document.querySelector<HTMLElement>('[data-slot="select-popup"]')!;
    expect(popup.style.bottom).toBe(`${600 - 500 + 4}px`);
    expect(popup.style.maxHeight).toBe('296px');
  });

  it.each([
    ['  example.com  ', { value: 'https://example.com' }],
    ['', { value: '' }],
    ['localhost:3000', { value: 'https://localhost:3000' }],
    ['HTTPS://Example.com/x', { value: 'HTTPS://Example.com/x' }],
    ['http://example.com', { value: 'http://example.com' }],
  ])('normalizeWebsite(%j)', (text, result) => {
    expect(normalizeWebsite(text)).toEqual(result);
  });

  it('normalizeWebsite refuses other schemes, naming them in lower case', () => {
    const result = normalizeWebsite('FTP://files.example.com');
    expect('error' in result && result.error).toMatch(/^A web address starts with https:\/\/, not ftp:\. /);
  });

  it('a disabled radio row with an extra button: the button works, the row can’t be chosen', async () => {
    const chosen = vi.fn();
    const extra = vi.fn();
    render(
      <RadioGroup
        value="a"
        onChange={chosen}
        options={[
          { value: 'a', label: 'First' },
          { value: 'b', label: 'Second', disabled: true, extra: <button onClick={extra}>Details</button> },
        ]}
      />,
    );
    await userEvent.click(screen.getByRole('button', { name: 'Details' }));
    expect(extra).toHaveBeenCalledOnce();
    await userEvent.click(screen.getByRole('radio', { name: /Second/ }));
    expect(chosen).not.toHaveBeenCalled();
    screen.getByRole('radio', { name: /First/ }).focus();
    await userEvent.keyboard(' ');
    expect(chosen).toHaveBeenCalledWith('a');
  });
});
