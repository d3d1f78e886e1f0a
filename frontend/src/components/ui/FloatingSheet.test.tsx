import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState, type ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';

import { Select } from '../form/Select';
import { FloatingSheet, sheetFrame, sheetLength, type FloatingSheetProps } from './FloatingSheet';

type Options = Partial<Omit<FloatingSheetProps, 'open' | 'onClose'>>;

/** A page with a button that opens the sheet; the sheet closes when it asks to. */
function Page({ options, onClose, children }: { options: Options; onClose?: () => void; children?: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open sheet
      </button>
      <FloatingSheet
        {...options}
        open={open}
        onClose={() => {
          onClose?.();
          setOpen(false);
        }}
      >
        {children ?? <input aria-label="Note" />}
      </FloatingSheet>
    </>
  );
}

async function openPage(options: Options = {}, children?: ReactNode) {
  const onClose = vi.fn();
  render(
    <I18nProvider i18n={i18n}>
      <Page options={options} onClose={onClose}>
        {children}
      </Page>
    </I18nProvider>,
  );
  const user = userEvent.setup();
  await user.click(screen.getByRole('button', { name: 'Open sheet' }));
  const dialog = await screen.findByRole('dialog');
  return { user, onClose, dialog };
}

const mask = () => document.querySelector<HTMLElement>('[data-sheet-mask]')!;

describe('FloatingSheet', () => {
  // The page's policy allows styles only from the page's own files: no <style> element may be
  // written into the document, and the page still must not scroll behind an open sheet.
  it('locks the page\'s scrolling while open without writing a <style> element', async () => {
    const styles = document.querySelectorAll('style').length;
    const { user } = await openPage({ title: 'Invite people' });
    expect(document.body.style.overflow).toBe('hidden');
    expect(document.querySelectorAll('style')).toHaveLength(styles);
    await user.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(document.body.style.overflow).toBe('');
  });

  it('opens titled, with the focus on it, and closes by its close button', async () => {
    const { user, onClose, dialog } = await openPage({ title: 'Invite people', extra: <span>extra bit</span> });
    expect(dialog).toHaveAccessibleName('Invite people');
    expect(dialog).toHaveFocus();
    expect(screen.getByText('extra bit')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('without a header keeps an invisible title for assistive technology, and can leave out the close button', async () => {
    const { dialog } = await openPage({ closeIcon: null });
    expect(dialog).toHaveAccessibleName('Sheet');
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
  });

  it.each([
    ['Escape closes', {}, 'escape', 1],
    ['Escape does nothing with keyboard off', { keyboard: false }, 'escape', 0],
    ['a click on the mask closes', {}, 'mask', 1],
    ['a click on the mask does nothing when it is not closable', { maskClosable: false }, 'mask', 0],
  ] as const)('%s', async (_name, options, how, closes) => {
    const { user, onClose } = await openPage(options);
    if (how === 'escape') await user.keyboard('{Escape}');
    else await user.click(mask());
    expect(onClose).toHaveBeenCalledTimes(closes);
    if (closes === 0) expect(screen.getByRole('dialog')).toBeVisible();
  });

  it('Escape in an open list inside the sheet closes only the list', async () => {
    const { user, onClose } = await openPage(
      {},
      <Select
        aria-label="Tone"
        options={[
          { value: 'warm', label: 'Warm' },
          { value: 'bold', label: 'Bold' },
        ]}
      />,
    );
    const trigger = screen.getByRole('combobox', { name: 'Tone' });
    trigger.focus();
    await user.keyboard('{ArrowDown}');
    expect(trigger).toHaveAttribute('aria-expanded', 'true');
    await user.keyboard('{Escape}');
    expect(trigger).toHaveAttribute('aria-expanded', 'false');
    expect(onClose).not.toHaveBeenCalled();
    await user.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps its content and state while closed, and gives the focus back', async () => {
    const { user } = await openPage({ title: 'Kept' });
    await user.type(screen.getByRole('textbox', { name: 'Note' }), 'draft');
    await user.keyboard('{Escape}');
    expect(screen.getByRole('button', { name: 'Open sheet' })).toHaveFocus();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(document.querySelector('input')).not.toBeNull();
    await user.click(screen.getByRole('button', { name: 'Open sheet' }));
    expect(await screen.findByRole('textbox', { name: 'Note' })).toHaveValue('draft');
  });

  it('with destroyOnClose renders nothing once closed, starts afresh and leaves the focus alone', async () => {
    const { user } = await openPage({ title: 'Fresh', destroyOnClose: true });
    await user.type(screen.getByRole('textbox', { name: 'Note' }), 'draft');
    await user.keyboard('{Escape}');
    expect(screen.getByRole('button', { name: 'Open sheet' })).not.toHaveFocus();
    await waitFor(() => expect(document.querySelector('[data-slot="floating-sheet"]')).toBeNull());
    expect(document.querySelector('input')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Open sheet' }));
    expect(await screen.findByRole('textbox', { name: 'Note' })).toHaveValue('');
  });

  it('renders nothing before it first opens, unless forced', () => {
    const { rerender } = render(
      <I18nProvider i18n={i18n}>
        <FloatingSheet open={false}>
          <p>inside</p>
        </FloatingSheet>
      </I18nProvider>,
    );
    expect(screen.queryByText('inside')).toBeNull();
    rerender(
      <I18nProvider i18n={i18n}>
        <FloatingSheet open={false} forceRender destroyOnClose>
          <p>inside</p>
        </FloatingSheet>
      </I18nProvider>,
    );
    return waitFor(() => expect(document.body.textContent).toContain('inside'));
  });

  it('tells when the way in and the way out have finished', async () => {
    const afterOpenChange = vi.fn();
    const { user } = await openPage({ afterOpenChange });
    await waitFor(() => expect(afterOpenChange).toHaveBeenCalledWith(true));
    await user.keyboard('{Escape}');
    await waitFor(() => expect(afterOpenChange).toHaveBeenLastCalledWith(false));
    expect(afterOpenChange).toHaveBeenCalledTimes(2);
  });

  it('shows a skeleton in place of the content while loading', async () => {
    await openPage({ title: 'Loading sheet', loading: true });
    expect(screen.queryByRole('textbox', { name: 'Note' })).toBeNull();
    expect(document.querySelectorAll('[data-slot="sheet-skeleton"] [data-slot="skeleton"]')).toHaveLength(7);
  });

  it('renders into the given container and passes its own attributes to the root', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    await openPage({ getContainer: () => host, 'data-testid': 'sheet-root' } as Options);
    expect(host.querySelector('[data-testid="sheet-root"] [role="dialog"]')).not.toBeNull();
    host.remove();
  });
});

describe('sheet lengths', () => {
  it.each([
    [480, 560, '480px'],
    ['480', 560, '480px'],
    [' 72 ', 560, '72px'],
    [undefined, 560, '560px'],
    [undefined, 736, '736px'],
    ['', 560, '560px'],
    [Number.NaN, 560, '560px'],
    ['94vh', 560, '94dvh'],
    ['calc(100vh - 40px)', 560, 'calc(100dvh - 40px)'],
    ['60dvh', 560, '60dvh'],
    ['50%', 560, '50%'],
    ['32rem', 560, '32rem'],
  ] as const)('%o (default %s) is %s', (value, fallback, css) => {
    expect(sheetLength(value, fallback)).toBe(css);
  });

  it.each([
    ['right', 16, { top: '16px', bottom: '16px', right: '16px', width: '400px', maxWidth: 'calc(100vw - 32px)' }],
    ['left', 0, { top: '0px', bottom: '0px', left: '0px', width: '400px', maxWidth: 'calc(100vw - 0px)' }],
    ['bottom', 16, { left: '16px', right: '16px', bottom: '16px', height: '50dvh', maxHeight: 'calc(100dvh - 32px)' }],
    ['top', 24, { left: '24px', right: '24px', top: '24px', height: '50dvh', maxHeight: 'calc(100dvh - 48px)' }],
  ] as const)('a %s sheet with a margin of %s', (placement, margin, frame) => {
    expect(sheetFrame(placement, margin, 400, '50vh', 560)).toEqual(frame);
  });
});
