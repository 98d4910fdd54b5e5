// A question the page asks before it deletes anything: a modal dialog with its choices. Escape or
// the last choice answers null (nothing done); the focus goes back where it was.
(function () {
  'use strict';

  // ask({ title, text, choices: [{ label, value, kind }] }) resolves with the chosen value, or
  // null when the question was dismissed.
  function ask(q) {
    const dlg = document.getElementById('ask');
    const back = document.activeElement;
    return new Promise((resolve) => {
      document.getElementById('ask-title').textContent = q.title;
      document.getElementById('ask-text').textContent = q.text;
      const row = document.getElementById('ask-choices');
      row.textContent = '';
      let answered = false;
      const done = (value) => {
        if (answered) return;
        answered = true;
        if (dlg.open) dlg.close();
        if (back && typeof back.focus === 'function' && document.contains(back)) back.focus();
        resolve(value);
      };
      for (const c of q.choices) {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'btn small ' + (c.kind || 'secondary');
        b.textContent = c.label;
        b.dataset.value = c.value == null ? '' : String(c.value);
        b.addEventListener('click', () => done(c.value == null ? null : c.value));
        row.appendChild(b);
      }
      dlg.addEventListener('cancel', (ev) => { ev.preventDefault(); done(null); }, { once: true });
      dlg.addEventListener('close', () => done(null), { once: true });
      if (typeof dlg.showModal === 'function') dlg.showModal();
      else dlg.setAttribute('open', '');
      // Enter on the question never deletes: the focus starts on the first choice that does not.
      const safe = row.querySelector('button:not(.danger)') || row.querySelector('button');
      if (safe) safe.focus();
    });
  }

  window.tovalenAsk = ask;
})();
