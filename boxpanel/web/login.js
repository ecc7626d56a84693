// SPDX-License-Identifier: Apache-2.0
// The login form: posts the name and password, then opens the console.
'use strict';

document.getElementById('login').addEventListener('submit', async (event) => {
  event.preventDefault();
  const problem = document.getElementById('problem');
  const button = document.getElementById('submit');
  problem.textContent = '';
  button.disabled = true;
  const body = new URLSearchParams({
    user: document.getElementById('user').value,
    password: document.getElementById('password').value,
  });
  try {
    const answer = await fetch('/api/login', { method: 'POST', body, credentials: 'same-origin' });
    if (answer.ok) {
      window.location.assign('/');
      return;
    }
    problem.textContent = (await answer.json()).error || 'Login failed';
  } catch (e) {
    problem.textContent = 'The box does not answer';
  }
  button.disabled = false;
});
